// The deeper pass over blocks in use: mail the client never deleted that phases 1 to 3 leave
// without a row. With the index gone, phase 3 rebuilds every chain from its end, and where a
// deleted message's freed block still names as next a block that later mail took over, the
// rebuild glues the deleted message's head to the later message: rows show that chain repaired,
// which stops before the later message, so nothing holds it. And a message whose first blocks are
// gone (a file cut at the front, a head block overwritten) reaches the catalogue without header
// lines and is dropped. Here every chain of blocks in use that starts at a block no other block in
// use names, and that no listed message holds, becomes a row of its own: found by Deep,
// "Existing", its text as stored, and when it does not start like a message a piece's header in
// front (see PieceHeader).
#include "dbx/DbxRecovery.h"
#include "dbx/repair/TextRepair.h"

#include <algorithm>
#include <array>

namespace mendora {

namespace {

bool InUse(const BlockCandidate& c)
{
    return c.blockSize == BlockHeader::kNormalBlockSize && c.dataLength != 0;
}

bool InSorted(const std::vector<std::uint32_t>& sorted, std::uint32_t v)
{
    return std::binary_search(sorted.begin(), sorted.end(), v);
}

} // namespace

void CDbxRecovery::RecoverLiveChains()
{
    std::vector<std::uint32_t> heldLive;
    heldLive.swap(m_heldLive);
    std::vector<bool>().swap(m_heldRuns);
    if (m_textForm != TextForm::Repaired || !m_sink)
        return;

    // Held: claimed by phase 1 (its messages are the index's, listed or not), or shown by a
    // listed message of phase 3. A block phase 3 claimed for a message that got no row, or that
    // its repaired text leaves out, is free.
    const std::vector<std::uint32_t>& order = m_claimed.Order();
    std::vector<std::uint32_t> laterClaims(order.begin() + static_cast<std::ptrdiff_t>(
                                               std::min(m_phase1Claims, order.size())),
                                           order.end());
    std::sort(laterClaims.begin(), laterClaims.end());
    std::vector<std::uint32_t> free; // blocks in use that no row holds, in file order
    for (const BlockCandidate& c : m_candidates) {
        if (!InUse(c))
            continue;
        const bool phase1 = m_claimed.Contains(c.offset) && !InSorted(laterClaims, c.offset);
        if (!phase1 && !InSorted(heldLive, c.offset))
            free.push_back(c.offset);
    }
    if (free.empty() || AbortRequested())
        return;

    // A chain starts at a free block that no block in use names as next; a freed block's stale
    // next offset does not count.
    std::vector<bool> named(free.size(), false);
    for (const BlockCandidate& c : m_candidates) {
        if (!InUse(c) || c.nextBlockOffset == 0)
            continue;
        const auto it = std::lower_bound(free.begin(), free.end(), c.nextBlockOffset);
        if (it != free.end() && *it == c.nextBlockOffset)
            named[static_cast<std::size_t>(it - free.begin())] = true;
    }
    const auto candidateAt = [this](std::uint32_t offset) {
        return std::lower_bound(m_candidates.begin(), m_candidates.end(), offset,
                                [](const BlockCandidate& c, std::uint32_t o) { return c.offset < o; });
    };
    std::vector<bool> taken(free.size(), false);
    for (std::size_t h = 0; h < free.size(); ++h) {
        if (AbortRequested())
            return;
        if (named[h] || taken[h])
            continue;
        // The chain runs on through free blocks in use, and ends before anything else.
        std::uint32_t blocks = 0;
        std::uint32_t pos = free[h];
        while (pos != 0) {
            const auto at = std::lower_bound(free.begin(), free.end(), pos);
            if (at == free.end() || *at != pos || taken[static_cast<std::size_t>(at - free.begin())])
                break;
            taken[static_cast<std::size_t>(at - free.begin())] = true;
            ++blocks;
            pos = candidateAt(pos)->nextBlockOffset;
        }
        ExtractedMessage message;
        message.firstBlock = free[h];
        message.foundBy = FoundBy::Deep;
        try {
            LiveChainText(message.firstBlock, blocks, m_plan, message.text);
        } catch (const CReadError&) {
            continue;
        }
        // Its first block must read as mail (what a disk image holds past the end of a cluster
        // may follow it unread).
        std::array<char, BlockHeader::kMaxDataUsed> head{};
        const std::size_t got =
            m_plan.copy.empty() ? 0
                                : WindowRead(m_plan.window, m_plan.copy.front().dataAt,
                                             reinterpret_cast<std::uint8_t*>(head.data()),
                                             m_plan.copy.front().length);
        if (!LooksLikeMailText(std::string_view(head.data(), got)))
            continue;
        AddDeepRow(message.firstBlock, blocks);
        m_sink->AddRecoveredMessage(std::move(message));
    }
}

void CDbxRecovery::LiveChainText(std::uint32_t firstBlock, std::uint32_t blocks, ChainPlan& plan,
                                 std::string& text) const
{
    text.clear();
    PlanChain(firstBlock, nullptr, plan);
    if (plan.copy.size() > blocks)
        plan.copy.resize(blocks);
    plan.zeroFill = false;
    CopyChainInto(plan, text);
    if (!text.empty() && !StartsWithHeaderBlock(text))
        text.insert(0, PieceHeader(text, PieceOf::MessageInUse));
}

} // namespace mendora
