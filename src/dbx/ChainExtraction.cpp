// Extraction: the plan of a block chain (the size pre-pass) and the copy of its data, into a
// file or into memory.
#include "dbx/DbxRecovery.h"
#include "dbx/platform/Platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace mendora {

namespace {

bool PathExists(const std::string& path)
{
    return platform::PathExists(path);
}

// Deletes whatever file is at path; true when nothing is there afterwards.
bool FreePath(const std::string& path)
{
    if (!PathExists(path))
        return true;
    platform::RemoveFile(path);
    return !PathExists(path);
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t n)
{
    while (n > 0) {
        const std::int64_t w = platform::Write(fd, data, n);
        if (w < 0)
            throw CWriteError(std::string("write error: ") + std::strerror(errno));
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

// The number of distinct blocks that the chain at first runs through before it comes back to
// one it has passed, or limit when it ends first (next gives 0) or is longer than that. Brent's
// cycle detection: constant memory, about three header reads per block.
template <class Next>
std::uint64_t BlocksBeforeRepeat(std::uint32_t first, const Next& next, std::uint64_t limit)
{
    std::uint64_t power = 1, cycle = 1, steps = 0;
    std::uint32_t tortoise = first, hare = next(first);
    while (tortoise != hare) {
        if (hare == 0 || ++steps > 4 * limit)
            return limit;
        if (power == cycle) {
            tortoise = hare;
            power *= 2;
            cycle = 0;
        }
        hare = next(hare);
        ++cycle;
    }
    // The length of the tail before the cycle: walk two markers a cycle apart until they meet.
    tortoise = hare = first;
    for (std::uint64_t i = 0; i < cycle; ++i)
        hare = next(hare);
    std::uint64_t tail = 0;
    while (tortoise != hare && tail < limit) {
        tortoise = next(tortoise);
        hare = next(hare);
        ++tail;
    }
    return std::min(limit, tail + cycle);
}

class CFdCloser {
public:
    explicit CFdCloser(int fd) : m_fd(fd) {}
    ~CFdCloser()
    {
        if (m_fd >= 0)
            platform::Close(m_fd);
    }
    CFdCloser(const CFdCloser&) = delete;
    CFdCloser& operator=(const CFdCloser&) = delete;

    // Closes now, so that a failure to flush the file is seen.
    void Close()
    {
        int fd = m_fd;
        m_fd = -1;
        if (fd >= 0 && platform::Close(fd) != 0)
            throw CWriteError(std::string("write error: ") + std::strerror(errno));
    }

private:
    int m_fd;
};

} // namespace

// Reads n bytes at pos like CSourceFile::ReadAt (zeros past the end; the result counts the bytes
// the file held), through the window.
std::size_t CDbxRecovery::WindowRead(ReadWindow& w, std::uint64_t pos, std::uint8_t* out,
                                     std::size_t n) const
{
    constexpr std::uint64_t kSpan = ReadWindow::kSpan, kSlack = 1024;
    const std::uint64_t length = m_source.Length();
    if (n > kSlack)
        return m_source.ReadAt(pos, out, n);
    const auto holds = [&](const ReadWindow::Stretch& s) {
        return s.size != 0 && pos >= s.start && pos + n <= s.start + s.size;
    };
    if (!holds(w.stretches[w.newest])) {
        if (holds(w.stretches[w.newest ^ 1])) {
            w.newest ^= 1;
        } else {
            ReadWindow::Stretch& s = w.stretches[w.newest ^ 1]; // the older one goes
            s.bytes.resize(kSpan + kSlack);
            s.size = 0;
            const std::uint64_t start = pos & ~(kSpan - 1);
            try {
                m_source.ReadAt(start, s.bytes.data(), s.bytes.size());
            } catch (const CReadError&) {
                return m_source.ReadAt(pos, out, n); // a bad spot nearby: read just what is asked
            }
            s.start = start;
            s.size = s.bytes.size();
            w.newest ^= 1;
        }
    }
    const ReadWindow::Stretch& s = w.stretches[w.newest];
    std::memcpy(out, s.bytes.data() + (pos - s.start), n);
    return pos >= length ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, length - pos));
}

// The size pre-pass, which also records what the copy pass will read. A chain that comes back
// to a block it has already visited is cut just before the repeated block, in both passes.
void CDbxRecovery::PlanChain(std::uint32_t firstBlock, CClaimedBlocks* claim, ChainPlan& plan,
                             bool trustedLinks) const
{
    plan.total = 0;
    plan.zeroFill = false;
    plan.copy.clear();

    const std::uint64_t length = m_source.Length();
    constexpr std::size_t kLinearLimit = 64;
    std::vector<std::uint32_t>& visited = plan.visited;
    visited.clear();
    std::unordered_set<std::uint32_t> visitedSet;
    bool copyEnded = false;
    // A real chain's blocks do not overlap, so it has at most one block per 16 bytes of file and
    // never more data than the file holds. Blocks that overlap each other (a damaged or hostile
    // file) could otherwise make one message many times the size of the file: the chain is cut
    // before the block that would pass either bound.
    std::uint64_t maxBlocks = length / BlockHeader::kSize + 1;
    std::uint64_t blocks = 0;
    std::uint64_t copied = 0;
    // A chain longer than this is not checked against the set of the blocks it has passed (that
    // set would grow with the file, say for millions of empty blocks): the number of blocks
    // before the first repeated one is counted once instead, in constant memory.
    constexpr std::size_t kSetLimit = 1 << 16;
    bool counted = false;

    std::uint32_t pos = firstBlock;
    while (pos != 0) {
        if (++blocks > maxBlocks)
            break;
        if (counted) {
            // maxBlocks now ends the chain just before its first repeated block
        } else if (visited.size() < kLinearLimit) {
            if (std::find(visited.begin(), visited.end(), pos) != visited.end())
                break;
            visited.push_back(pos);
            if (visited.size() == kLinearLimit)
                visitedSet.insert(visited.begin(), visited.end());
        } else if (!visitedSet.insert(pos).second) {
            break;
        } else if (visitedSet.size() == kSetLimit) {
            const auto next = [&](std::uint32_t at) -> std::uint32_t {
                if (at > length)
                    return 0;
                std::array<std::uint8_t, BlockHeader::kSize> head{};
                WindowRead(plan.window, at, head.data(), head.size());
                return BlockHeader::Decode(head).nextBlockOffset;
            };
            maxBlocks = std::min(maxBlocks, BlocksBeforeRepeat(firstBlock, next, maxBlocks));
            std::unordered_set<std::uint32_t>().swap(visitedSet);
            counted = true;
        }

        if (claim)
            claim->Append(pos); // claimed before the bounds test, even beyond the end
        if (pos > length)
            break;
        std::array<std::uint8_t, BlockHeader::kSize> bytes{};
        WindowRead(plan.window, pos, bytes.data(), bytes.size());
        const BlockHeader h = BlockHeader::Decode(bytes);
        if (copied + h.UsedDataLength() > length)
            break;
        const bool freed = h.selfOffset == pos && h.blockSize == FreedBlock::kBlockSize;
        if (trustedLinks && !plan.copy.empty()) {
            // A freed block must name the block before it; one after a freed block must be freed.
            const CopyBlock& before = plan.copy.back();
            bool holds = !before.freed;
            if (freed) {
                std::array<std::uint8_t, 4> word{};
                WindowRead(plan.window, pos + BlockHeader::kSize, word.data(), word.size());
                holds = LoadU32LE(word.data()) == before.dataAt - BlockHeader::kSize;
            }
            if (!holds)
                break;
        }
        plan.zeroFill = h.blockSize != BlockHeader::kNormalBlockSize;
        plan.total += h.dataLength;
        // The copy pass stops at a header that ends beyond the file.
        if (!copyEnded && std::uint64_t(pos) + BlockHeader::kSize > length)
            copyEnded = true;
        if (!copyEnded && h.UsedDataLength() > 0) { // an empty block adds nothing to copy
            plan.copy.push_back({pos + static_cast<std::uint32_t>(BlockHeader::kSize),
                                 h.UsedDataLength(), freed});
            copied += h.UsedDataLength();
        }
        pos = h.nextBlockOffset;
    }
}

template <class Write>
void CDbxRecovery::CopyChain(ChainPlan& plan, Write&& write) const
{
    std::array<std::uint8_t, BlockHeader::kMaxDataUsed> buffer{};
    for (const CopyBlock& b : plan.copy) {
        const std::size_t got = WindowRead(plan.window, b.dataAt, buffer.data(), b.length);
        if (plan.zeroFill) {
            std::uint8_t* p = buffer.data();
            std::uint8_t* const end = p + got;
            while (p < end && (p = static_cast<std::uint8_t*>(
                                   std::memchr(p, 0, static_cast<std::size_t>(end - p)))))
                *p++ = '_';
        }
        write(buffer.data(), got);
    }
}

bool CDbxRecovery::ExtractMessage(const std::string& folder, std::string& name,
                                  std::uint32_t firstBlock)
{
    try {
        PlanChain(firstBlock, &m_claimed, m_plan);
    } catch (const CReadError&) {
        return false; // nothing was written yet, so there is nothing to read back
    }
    m_zeroFillMark = m_plan.zeroFill;
    if (m_plan.total == 0)
        return false;

    std::string dir = folder;
    if (dir.empty() || dir.back() != '/')
        dir += '/';

    int fd = -1;
    if (!FreePath(dir + name)) {
        const std::string prefixed = "0" + name;
        if (FreePath(dir + prefixed)) {
            name = prefixed;
        } else {
            // Neither name can be freed: take a fresh one beside them with the same extension.
            const auto dot = name.rfind('.');
            const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
            const std::string ext = dot == std::string::npos ? ".eml" : name.substr(dot);
            std::string templ = dir + stem + "-XXXXXX" + ext;
            fd = platform::CreateUniqueFile(templ, ext.size());
            if (fd < 0)
                return true; // no file: the caller finds nothing to read
            name = templ.substr(dir.size());
        }
    }
    if (fd < 0)
        fd = CreateOutputFile(dir + name);
    if (fd < 0)
        return true;

    CFdCloser closer(fd);
    try {
        CopyChain(m_plan, [fd](const std::uint8_t* data, std::size_t n) { WriteAll(fd, data, n); });
        closer.Close();
    } catch (const std::exception&) {
        // What was written so far is the message.
    }
    return true;
}

void CDbxRecovery::CopyChainInto(ChainPlan& plan, std::string& text) const
{
    std::size_t size = 0;
    for (const CopyBlock& b : plan.copy)
        size += b.length;
    text.reserve(size);
    CopyChain(plan, [&text](const std::uint8_t* data, std::size_t n) {
        text.append(reinterpret_cast<const char*>(data), n);
    });
}

bool CDbxRecovery::ExtractMessageToBuffer(std::uint32_t firstBlock, std::string& text)
{
    text.clear();
    try {
        PlanChain(firstBlock, &m_claimed, m_plan);
    } catch (const CReadError&) {
        return false;
    }
    m_zeroFillMark = m_plan.zeroFill;
    if (m_plan.total == 0)
        return false;
    try {
        CopyChainInto(m_plan, text);
    } catch (const std::exception&) {
        // What was copied so far is the message.
    }
    return true;
}

bool CDbxRecovery::ExtractMessageTo(const std::string& path, std::uint32_t firstBlock,
                                    bool* zeroFillMark) const
{
    if (firstBlock == 0)
        return false;
    ChainPlan plan;
    PlanChain(firstBlock, nullptr, plan);
    if (zeroFillMark)
        *zeroFillMark = plan.zeroFill;
    if (plan.total == 0)
        return false;
    int fd = CreateOutputFile(path);
    if (fd < 0)
        return false;
    CFdCloser closer(fd);
    CopyChain(plan, [fd](const std::uint8_t* data, std::size_t n) { WriteAll(fd, data, n); });
    closer.Close();
    return true;
}

CDbxRecovery::CCopyContext::CCopyContext() : m_plan(std::make_unique<ChainPlan>()) {}
CDbxRecovery::CCopyContext::~CCopyContext() = default;

BlockHeader CDbxRecovery::BlockHeaderAt(std::uint32_t offset) const
{
    std::array<std::uint8_t, BlockHeader::kSize> bytes{};
    try {
        if (offset <= m_source.Length())
            m_source.ReadAt(offset, bytes.data(), bytes.size());
    } catch (const CReadError&) {
        bytes.fill(0);
    }
    return BlockHeader::Decode(bytes);
}

CDbxRecovery::ChainPlan& CDbxRecovery::PlanOf(CCopyContext& context) const
{
    ChainPlan& plan = *context.m_plan;
    if (context.m_source != m_source.Identity()) {
        plan.window.Forget();
        context.m_source = m_source.Identity();
    }
    return plan;
}

bool CDbxRecovery::CopyMessage(std::uint32_t firstBlock, CCopyContext& context, std::string& text,
                               bool* zeroFillMark) const
{
    text.clear();
    if (firstBlock == 0)
        return false;
    ChainPlan& plan = PlanOf(context);
    PlanChain(firstBlock, nullptr, plan);
    if (zeroFillMark)
        *zeroFillMark = plan.zeroFill;
    if (plan.total == 0)
        return false;
    CopyChainInto(plan, text);
    return true;
}

bool CDbxRecovery::ExtractMessageTextTo(const std::string& path, std::uint32_t firstBlock,
                                        TextForm form) const
{
    if (form == TextForm::AsStored)
        return ExtractMessageTo(path, firstBlock);
    CCopyContext context;
    std::string text;
    if (!CopyMessageText(firstBlock, form, context, text))
        return false;
    int fd = CreateOutputFile(path);
    if (fd < 0)
        return false;
    CFdCloser closer(fd);
    WriteAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    closer.Close();
    return true;
}

} // namespace mendora
