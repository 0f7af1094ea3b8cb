// Phase 2: the byte scan of the whole file for positions that hold their own offset.
#include "dbx/DbxRecovery.h"

#include <algorithm>
#include <chrono>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mendora {

namespace {

bool LooksLikeBlock(const BlockCandidate& c)
{
    return (c.blockSize == BlockHeader::kNormalBlockSize &&
            c.dataLength <= BlockHeader::kMaxDataUsed) ||
           (c.blockSize == FreedBlock::kBlockSize && c.dataLength == FreedBlock::kStride);
}

// Appends every position k in [0, end) of the window at windowStart whose 32-bit value equals
// its own file position, and those of them that are freed blocks to freed (when not null) with
// their first data word. The window holds at least end + 20 bytes. The blocks of a mailbox never
// overlap: a position that looks like a block but lies inside the block before it (blockEnd, the
// end of the last one taken) is none.
void ScanWindow(const std::uint8_t* w, std::uint64_t windowStart, std::uint32_t end,
                std::vector<BlockCandidate>& out, std::vector<FreedBlock>* freed,
                std::uint64_t& blockEnd)
{
    auto check = [&](std::uint32_t k) {
        const std::uint64_t p = windowStart + k;
        if (LoadU32LE(w + k) != p)
            return;
        const BlockCandidate c{static_cast<std::uint32_t>(p), LoadU32LE(w + k + 4),
                               LoadU32LE(w + k + 8), LoadU32LE(w + k + 12)};
        if (LooksLikeBlock(c)) {
            if (p < blockEnd)
                return;
            blockEnd = p + FreedBlock::kStride;
        }
        out.push_back(c);
        if (freed && c.blockSize == FreedBlock::kBlockSize && c.dataLength == FreedBlock::kStride)
            freed->push_back({c.offset, c.nextBlockOffset, LoadU32LE(w + k + 16)});
    };
    std::uint32_t k = 0;
#if defined(__SSE2__)
    // Compare each byte with the low byte of its position first; only a match needs the
    // whole 32-bit test.
    const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (; k + 16 <= end; k += 16) {
        const auto low = static_cast<char>(static_cast<std::uint8_t>(windowStart + k));
        const __m128i expected = _mm_add_epi8(_mm_set1_epi8(low), iota);
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, expected)));
        while (bits) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(bits));
            check(k + bit);
            bits &= bits - 1;
        }
    }
#endif
    for (; k < end; ++k) {
        if (w[k] == static_cast<std::uint8_t>(windowStart + k))
            check(k);
    }
}

// A mailbox's blocks, message-information objects and tree nodes do not overlap and each takes
// well over 64 bytes, so no window of a mailbox holds kDenseWindow candidates. One that does was
// made of words that hold their own offsets (or of noise that does): of its candidates only the
// blocks stay, so that memory and time follow what a file can hold as mail, not how many
// positions it can make candidates of.
void ThinDenseWindow(std::vector<BlockCandidate>& candidates, std::size_t from)
{
    const auto end = std::remove_if(candidates.begin() + static_cast<std::ptrdiff_t>(from),
                                    candidates.end(),
                                    [](const BlockCandidate& c) { return !LooksLikeBlock(c); });
    candidates.erase(end, candidates.end());
}

} // namespace

template <class AtWindow>
void CDbxRecovery::ScanBytes(std::vector<BlockCandidate>& candidates,
                             std::vector<FreedBlock>* freed, const std::atomic<bool>& stop,
                             AtWindow&& atWindow) const
{
    const std::uint64_t length = m_source.Length();
    if (length <= 4)
        return;
    // The window plus the 16 bytes that the last examined position's fields and first data
    // word reach into.
    std::vector<std::uint8_t> window(kWindowSize + 16);
    std::uint64_t pos = 0;
    std::uint64_t blockEnd = 0;
    do {
        if (AbortRequested() || stop.load(std::memory_order_relaxed))
            break;
        // A window that lies wholly in a stretch of a view that the file does not hold reads
        // as zeros and has no candidate (past offset 0): it is passed over.
        if (pos > 0 && m_source.MissingUntil(pos) >= pos + window.size()) {
            atWindow(pos);
            pos += kWindowStep;
            continue;
        }
        try {
            m_source.ReadAt(pos, window.data(), window.size());
        } catch (const CReadError&) {
            std::fill(window.begin(), window.end(), 0);
        }
        atWindow(pos);
        // Positions p with p + 4 <= length, at most kWindowStep of them.
        const std::uint64_t remaining = length - 4 - pos + 1;
        const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(kWindowStep, remaining));
        const std::size_t before = candidates.size();
        ScanWindow(window.data(), pos, end, candidates, freed, blockEnd);
        if (candidates.size() - before > kDenseWindow)
            ThinDenseWindow(candidates, before);
        pos += kWindowStep;
    } while (pos < length - 4);
}

void CDbxRecovery::StartByteScan()
{
    m_byteScan.reset();
    m_byteScan = std::make_unique<ByteScan>();
    ByteScan& scan = *m_byteScan;
    scan.thread = std::thread([this, &scan] {
        ScanBytes(scan.candidates, m_textForm == TextForm::Repaired ? &scan.freed : nullptr,
                  scan.stop, [&scan](std::uint64_t pos) {
                      scan.position.store(pos, std::memory_order_relaxed);
                  });
        {
            std::lock_guard lock(scan.mutex);
            scan.done = true;
        }
        scan.finished.notify_all();
    });
}

void CDbxRecovery::ScanForBlocks()
{
    SetProgress(0);
    const std::uint64_t length = m_source.Length();
    SetStatus(texts::kPhase2);
    const auto percent = [length](std::uint64_t pos) { return static_cast<int>(pos * 100 / length); };

    m_candidates.clear();
    m_freedFound.clear();
    if (m_byteScan) {
        // The scan began with the run: the bar follows it from where it has got to.
        ByteScan& scan = *m_byteScan;
        std::unique_lock lock(scan.mutex);
        while (!scan.finished.wait_for(lock, std::chrono::milliseconds(25), [&scan] { return scan.done; })) {
            lock.unlock();
            SetProgress(percent(scan.position.load(std::memory_order_relaxed)));
            lock.lock();
        }
        lock.unlock();
        scan.thread.join();
        if (length > 4)
            SetProgress(percent(scan.position.load(std::memory_order_relaxed)));
        m_candidates = std::move(scan.candidates);
        m_freedFound = std::move(scan.freed);
        m_byteScan.reset();
    } else {
        const std::atomic<bool> never{false};
        ScanBytes(m_candidates, m_textForm == TextForm::Repaired ? &m_freedFound : nullptr, never,
                  [&](std::uint64_t pos) { SetProgress(percent(pos)); });
    }

    if (AbortRequested())
        return;
    m_freed = CFreedChains(std::move(m_freedFound), [this](std::uint32_t at) {
        const auto it = std::lower_bound(
            m_candidates.begin(), m_candidates.end(), at,
            [](const BlockCandidate& c, std::uint32_t o) { return c.offset < o; });
        return it != m_candidates.end() && it->offset == at;
    });
    m_freedFound = {};
    m_freedReady.store(true, std::memory_order_release);
    m_phase1Claims = m_claimed.Order().size();
    RecoverLostMessages();
    if (!AbortRequested())
        RecoverDeletedRuns();
    if (!AbortRequested())
        RecoverLiveChains();
    SetStatus(texts::kRecoveryDone);
}

} // namespace mendora
