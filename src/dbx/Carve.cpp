#include "dbx/Carve.h"

#include "dbx/BlockHeader.h"
#include "dbx/ByteOrder.h"
#include "dbx/DbxHeader.h"
#include "dbx/FreedChains.h"

#include <algorithm>
#include <array>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mendora {

namespace {

// Blocks lie past the file header; a block takes its header and 512 bytes of room.
constexpr std::uint32_t kFirstBlock = DbxHeader::kSize;
constexpr std::uint32_t kBlockStride = FreedBlock::kStride;
// The clusters a file system keeps a file in; a fragmented file lies in runs of them.
constexpr std::uint64_t kCluster = 4096;
// The words a message database's file header opens with.
constexpr std::array<std::uint8_t, 8> kMailboxSignature = {0xCF, 0xAD, 0x12, 0xFE,
                                                           0xC5, 0xFD, 0x74, 0x6F};
constexpr std::uint32_t kUsedLengthField = 0x7C;
constexpr std::size_t kIndexRootField = DbxHeader::kIndexRootOffsetAt;

void CheckHeader(const std::uint8_t* w, std::uint64_t windowStart, std::size_t k,
                 std::vector<CarvedBlock>& out, std::uint64_t& blockEnd)
{
    const std::uint32_t size = LoadU32LE(w + k + 4);
    const std::uint32_t length = LoadU32LE(w + k + 8);
    if (size == BlockHeader::kNormalBlockSize) {
        if (length == 0 || length > BlockHeader::kMaxDataUsed)
            return;
    } else if (size != FreedBlock::kBlockSize || length != FreedBlock::kStride) {
        return;
    }
    const std::uint32_t self = LoadU32LE(w + k);
    if (self < kFirstBlock || self > UINT32_MAX - kBlockStride)
        return;
    const std::uint32_t next = LoadU32LE(w + k + 12);
    if (next != 0 && (next < kFirstBlock || next == self))
        return;
    // Blocks never overlap, whichever mailbox they belong to: a header inside the block before
    // it is none. Unless it lies in another cluster of the file than that block's header: the
    // block of a fragmented file runs on in a cluster that lies elsewhere, and the next cluster
    // here holds another fragment. So a file never gives more headers than blocks and clusters
    // fit in it.
    const std::uint64_t position = windowStart + k;
    if (position < blockEnd && position / kCluster == (blockEnd - kBlockStride) / kCluster)
        return;
    blockEnd = position + kBlockStride;
    out.push_back({position, self, size, length, next, LoadU32LE(w + k + 16)});
}

// Whether a block's data reads like the start of message text: header-like characters, a colon
// among them.
bool LooksLikeText(const CSourceFile& file, const CarvedBlock& b)
{
    std::array<std::uint8_t, 64> data{};
    const std::size_t skip = b.blockSize == FreedBlock::kBlockSize ? 4 : 0;
    const std::size_t length =
        std::min<std::size_t>(data.size(), std::min(b.dataLength, BlockHeader::kMaxDataUsed) - skip);
    if (length < 8)
        return false;
    try {
        if (file.ReadAt(b.position + BlockHeader::kSize + skip, data.data(), length) < length)
            return false;
    } catch (const CReadError&) {
        return false;
    }
    bool colon = false;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t c = data[i];
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n')
            return false;
        colon = colon || c == ':';
    }
    return colon;
}

// The used length the mailbox's file header at position holds, or 0 when no message database's
// header lies there.
std::uint64_t HeaderAt(const CSourceFile& file, std::int64_t position)
{
    if (position < 0)
        return 0;
    std::array<std::uint8_t, kUsedLengthField + 4> head{};
    try {
        if (file.ReadAt(static_cast<std::uint64_t>(position), head.data(), head.size()) < head.size())
            return 0;
    } catch (const CReadError&) {
        return 0;
    }
    if (!std::equal(kMailboxSignature.begin(), kMailboxSignature.end(), head.begin()))
        return 0;
    return std::max<std::uint64_t>(LoadU32LE(head.data() + kUsedLengthField), DbxHeader::kSize);
}

// Where the stretch of the file that holds a piece's last block header ends, as a mailbox offset
// (at most limit): the end of the cluster that holds that header, and of each cluster after it
// that still holds a word equal to its own mailbox offset under the piece's shift (a block header,
// an index node, a message-information object: what a mailbox is made of). Past it the file holds
// another file's clusters, or nothing that is the mailbox's, and reads as missing.
std::uint64_t FragmentEnd(const CSourceFile& file, std::int64_t shift, std::uint32_t lastSelf,
                          std::uint64_t limit)
{
    const auto at = [shift](std::uint64_t offset) { return static_cast<std::int64_t>(offset) + shift; };
    if (at(lastSelf) < 0)
        return limit;
    const auto header = static_cast<std::uint64_t>(at(lastSelf));
    std::uint64_t end = (header + BlockHeader::kSize + kCluster - 1) / kCluster * kCluster;
    std::vector<std::uint8_t> cluster;
    while (static_cast<std::int64_t>(end) - shift < static_cast<std::int64_t>(limit)) {
        cluster.resize(kCluster + 3);
        std::size_t got = 0;
        try {
            got = file.ReadAt(end, cluster.data(), cluster.size());
        } catch (const CReadError&) {
            break;
        }
        bool mailbox = false;
        for (std::size_t i = 0; i + 4 <= got && i < kCluster && !mailbox; ++i)
            mailbox = static_cast<std::int64_t>(LoadU32LE(cluster.data() + i)) ==
                      static_cast<std::int64_t>(end + i) - shift;
        if (!mailbox)
            break;
        end += kCluster;
    }
    const std::int64_t offset = static_cast<std::int64_t>(end) - shift;
    return offset < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(offset), limit);
}

// The mailbox offset where the cluster of the file that holds block b's header starts, under
// shift.
std::uint64_t ClusterStart(const CarvedBlock& b, std::int64_t shift)
{
    const std::int64_t start = static_cast<std::int64_t>(b.position / kCluster * kCluster) - shift;
    return start < 0 ? 0 : static_cast<std::uint64_t>(start);
}

struct Group {
    std::size_t begin = 0; // blocks of the group in the shift-sorted list
    std::size_t end = 0;
    // The mailbox offsets its blocks take, stretch by stretch: blocks side by side make one
    // stretch. Groups of one mailbox never share an offset.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches;
    std::int64_t shift = 0;
    std::uint32_t lo = 0;      // lowest self offset
    std::uint32_t lastSelf = 0; // highest
    std::uint64_t hi = 0;      // end of its highest block
    std::size_t links = 0;     // next offsets that name a block of the group
    bool accepted = false;
    std::uint64_t headerLength = 0; // see HeaderAt
};

// Where a piece of a mailbox ends, somewhere in [low, high]: on a cluster boundary where there is
// one, as file systems cut files, else at high.
std::uint64_t ClusterCut(std::uint64_t low, std::uint64_t high)
{
    for (const std::uint64_t unit : {std::uint64_t{4096}, std::uint64_t{512}}) {
        const std::uint64_t cut = high / unit * unit;
        if (cut >= low)
            return cut;
    }
    return high;
}

// Whether two groups take some of the same mailbox offsets.
bool Overlap(const Group& a, const Group& b)
{
    if (a.lo >= b.hi || b.lo >= a.hi)
        return false;
    auto x = a.stretches.begin(), y = b.stretches.begin();
    while (x != a.stretches.end() && y != b.stretches.end()) {
        if (x->first < y->second && y->first < x->second)
            return true;
        (x->second <= y->second ? x : y)++;
    }
    return false;
}


} // namespace

void FindBlockHeaders(const std::uint8_t* w, std::uint64_t windowStart, std::size_t end,
                      std::vector<CarvedBlock>& out, std::uint64_t& blockEnd)
{
    // A block-size word is 00 02 00 00 or FC 01 00 00: its second byte is 2 or 1 and its last
    // two bytes are 0. Only positions that pass that test get the whole check.
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1);
    const __m128i two = _mm_set1_epi8(2);
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= end; k += 16) {
        const __m128i b5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k + 5));
        const __m128i b6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k + 6));
        const __m128i b7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k + 7));
        const __m128i size = _mm_or_si128(_mm_cmpeq_epi8(b5, one), _mm_cmpeq_epi8(b5, two));
        const __m128i high = _mm_cmpeq_epi8(_mm_or_si128(b6, b7), zero);
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(size, high)));
        while (bits) {
            CheckHeader(w, windowStart, k + static_cast<unsigned>(__builtin_ctz(bits)), out, blockEnd);
            bits &= bits - 1;
        }
    }
#endif
    for (; k < end; ++k) {
        if ((w[k + 5] == 1 || w[k + 5] == 2) && w[k + 6] == 0 && w[k + 7] == 0)
            CheckHeader(w, windowStart, k, out, blockEnd);
    }
}

bool CCarveScan::Scan(const CSourceFile& file, const std::atomic<bool>* stop,
                      const Progress& progress)
{
    m_blocks.clear();
    const std::uint64_t length = file.Length();
    // The window and the 20 bytes the last position's header and first data word reach into.
    std::vector<std::uint8_t> window(kWindow + 32);
    std::uint64_t blockEnd = 0;
    for (std::uint64_t pos = 0; pos < length; pos += kWindow) {
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        try {
            file.ReadAt(pos, window.data(), window.size());
        } catch (const CReadError&) {
            std::fill(window.begin(), window.end(), 0);
        }
        // A header is 16 bytes of the file: none starts in the last 15.
        const std::uint64_t headers = length - pos >= BlockHeader::kSize ? length - pos - (BlockHeader::kSize - 1) : 0;
        const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, headers));
        FindBlockHeaders(window.data(), pos, end, m_blocks, blockEnd);
        if (progress)
            progress(std::min(pos + kWindow, length), length);
    }
    return true;
}

std::vector<CarvedMailbox> CCarveScan::Mailboxes(const CSourceFile& file) const
{
    std::vector<CarvedBlock> blocks = m_blocks;
    std::sort(blocks.begin(), blocks.end(), [](const CarvedBlock& a, const CarvedBlock& b) {
        return a.Shift() != b.Shift() ? a.Shift() < b.Shift() : a.self < b.self;
    });

    std::vector<Group> groups;
    std::vector<std::uint32_t> groupOf(blocks.size());
    for (std::size_t i = 0; i < blocks.size();) {
        Group g;
        g.begin = i;
        g.shift = blocks[i].Shift();
        while (i < blocks.size() && blocks[i].Shift() == g.shift)
            groupOf[i++] = static_cast<std::uint32_t>(groups.size());
        g.end = i;
        for (std::size_t k = g.begin; k < g.end; ++k) {
            const std::uint64_t from = blocks[k].self, to = from + kBlockStride;
            if (!g.stretches.empty() && from <= g.stretches.back().second)
                g.stretches.back().second = std::max(g.stretches.back().second, to);
            else
                g.stretches.emplace_back(from, to);
        }
        g.lo = blocks[g.begin].self;
        g.lastSelf = blocks[g.end - 1].self;
        g.hi = std::uint64_t{g.lastSelf} + kBlockStride;
        groups.push_back(g);
    }

    // Every block by its self offset, to find which groups a next offset can lead into.
    std::vector<std::uint32_t> bySelf(blocks.size());
    std::iota(bySelf.begin(), bySelf.end(), 0u);
    std::sort(bySelf.begin(), bySelf.end(),
              [&](std::uint32_t a, std::uint32_t b) { return blocks[a].self < blocks[b].self; });

    // Links inside each group, and links from one group into another (by group pair).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> crossLinks;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        Group& g = groups[gi];
        const auto first = blocks.begin() + static_cast<std::ptrdiff_t>(g.begin);
        const auto last = blocks.begin() + static_cast<std::ptrdiff_t>(g.end);
        for (auto b = first; b != last; ++b) {
            // A block that runs past the end of its cluster of the file goes on in the cluster
            // that holds the mailbox's next offsets, wherever that lies: a group that holds the
            // block laid out right after it, in a cluster that starts where this one ends, is a
            // piece of the same mailbox (blocks lie side by side; the next block offset of one
            // cut there may not be in the file at all).
            const bool nextBeside = b + 1 != last && (b + 1)->self == b->self + kBlockStride &&
                                    (b + 1)->position == b->position + kBlockStride;
            if (b->position % kCluster + kBlockStride > kCluster && !nextBeside) {
                const std::int64_t clusterEnd =
                    static_cast<std::int64_t>((b->position / kCluster + 1) * kCluster) - g.shift;
                const std::uint64_t after = std::uint64_t{b->self} + kBlockStride;
                auto it = std::lower_bound(bySelf.begin(), bySelf.end(), after,
                                           [&](std::uint32_t c, std::uint64_t v) { return blocks[c].self < v; });
                for (; it != bySelf.end() && blocks[*it].self == after; ++it) {
                    const CarvedBlock& c = blocks[*it];
                    if (groupOf[*it] != gi &&
                        static_cast<std::int64_t>(c.position / kCluster * kCluster) - c.Shift() == clusterEnd)
                        crossLinks.emplace_back(static_cast<std::uint32_t>(gi), groupOf[*it]);
                }
            }
            if (b->next == 0)
                continue;
            const auto in = std::lower_bound(first, last, b->next, [](const CarvedBlock& c, std::uint32_t v) {
                return c.self < v;
            });
            if (in != last && in->self == b->next) {
                ++g.links;
                continue;
            }
            auto it = std::lower_bound(bySelf.begin(), bySelf.end(), b->next,
                                       [&](std::uint32_t c, std::uint32_t v) { return blocks[c].self < v; });
            for (; it != bySelf.end() && blocks[*it].self == b->next; ++it)
                crossLinks.emplace_back(static_cast<std::uint32_t>(gi), groupOf[*it]);
        }
    }
    std::vector<std::uint32_t>().swap(bySelf);

    // Which groups are mail: blocks that name each other, the mailbox's own file header, or a
    // block that holds text. A group linked to one of those is a piece of that mailbox.
    for (Group& g : groups) {
        g.headerLength = HeaderAt(file, g.shift);
        g.accepted = g.links > 0 || g.headerLength > 0;
        constexpr std::size_t kTextTries = 8;
        for (std::size_t i = g.begin; !g.accepted && i < g.end && i < g.begin + kTextTries; ++i)
            g.accepted = LooksLikeText(file, blocks[i]);
    }
    std::vector<bool> selfAccepted(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i)
        selfAccepted[i] = groups[i].accepted;
    for (const auto& [a, b] : crossLinks) {
        if (selfAccepted[a] || selfAccepted[b]) {
            groups[a].accepted = true;
            groups[b].accepted = true;
        }
    }

    // Pieces of one mailbox: groups whose blocks name each other and whose offsets never
    // overlap. The pairs named most often are joined first.
    std::sort(crossLinks.begin(), crossLinks.end(), [](auto x, auto y) {
        return std::minmax(x.first, x.second) < std::minmax(y.first, y.second);
    });
    std::vector<std::pair<std::size_t, std::pair<std::uint32_t, std::uint32_t>>> pairs;
    for (std::size_t i = 0; i < crossLinks.size();) {
        const auto key = std::minmax(crossLinks[i].first, crossLinks[i].second);
        std::size_t n = 0;
        while (i < crossLinks.size() && std::minmax(crossLinks[i].first, crossLinks[i].second) == key) {
            ++i;
            ++n;
        }
        pairs.push_back({n, {key.first, key.second}});
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<std::vector<std::uint32_t>> members(groups.size());
    std::vector<std::uint32_t> component(groups.size());
    for (std::uint32_t i = 0; i < groups.size(); ++i) {
        members[i] = {i};
        component[i] = i;
    }
    for (const auto& [count, pair] : pairs) {
        const std::uint32_t a = component[pair.first], b = component[pair.second];
        if (a == b || !groups[pair.first].accepted || !groups[pair.second].accepted)
            continue;
        bool overlap = false;
        for (std::uint32_t x : members[a])
            for (std::uint32_t y : members[b])
                overlap = overlap || Overlap(groups[x], groups[y]);
        if (overlap)
            continue;
        for (std::uint32_t y : members[b]) {
            component[y] = a;
            members[a].push_back(y);
        }
        members[b].clear();
    }

    // A mailbox whose file header is found names the root of its index. When the pieces joined
    // so far do not hold it, the piece that holds a root node at that offset (its self offset
    // and no parent) and does not overlap them is one of the mailbox's too: pieces whose blocks
    // no chain crosses are joined that way.
    const auto joinByIndexRoot = [&](std::uint32_t c) {
        const auto lowest = std::min_element(members[c].begin(), members[c].end(), [&](std::uint32_t x, std::uint32_t y) {
            return groups[x].lo < groups[y].lo;
        });
        const Group& head = groups[*lowest];
        if (head.headerLength == 0)
            return false;
        std::array<std::uint8_t, 4> word{};
        if (file.ReadAt(static_cast<std::uint64_t>(head.shift) + kIndexRootField, word.data(), word.size()) < word.size())
            return false;
        const std::uint32_t root = LoadU32LE(word.data());
        if (root < kFirstBlock)
            return false;
        const auto nodeAt = [&](std::int64_t shift) {
            const std::int64_t at = static_cast<std::int64_t>(root) + shift;
            std::array<std::uint8_t, 16> node{};
            if (at < 0 || file.ReadAt(static_cast<std::uint64_t>(at), node.data(), node.size()) < node.size())
                return false;
            return LoadU32LE(node.data()) == root && LoadU32LE(node.data() + 0x0C) == 0;
        };
        // Through the pieces joined so far: the one with the highest offsets below the root.
        const Group* holder = nullptr;
        for (std::uint32_t x : members[c])
            if (groups[x].lo <= root && (!holder || groups[x].lo > holder->lo))
                holder = &groups[x];
        if (holder && nodeAt(holder->shift))
            return false;
        for (std::uint32_t g = 0; g < groups.size(); ++g) {
            const std::uint32_t other = component[g];
            if (other == c || !groups[g].accepted || groups[g].lo > root || !nodeAt(groups[g].shift))
                continue;
            bool overlap = false;
            for (std::uint32_t x : members[c])
                for (std::uint32_t y : members[other])
                    overlap = overlap || Overlap(groups[x], groups[y]);
            if (overlap)
                continue;
            for (std::uint32_t y : members[other]) {
                component[y] = c;
                members[c].push_back(y);
            }
            members[other].clear();
            return true;
        }
        return false;
    };
    for (std::uint32_t c = 0; c < groups.size(); ++c) {
        try {
            while (!members[c].empty() && groups[members[c].front()].accepted && joinByIndexRoot(c)) {
            }
        } catch (const CReadError&) {
        }
    }

    std::vector<CarvedMailbox> out;
    for (std::uint32_t c = 0; c < groups.size(); ++c) {
        std::vector<std::uint32_t>& parts = members[c];
        if (parts.empty() || !groups[parts.front()].accepted)
            continue;
        // The mailbox's blocks by their offsets: a piece runs while they keep one shift and lie
        // in one stretch of the file; it ends where that stretch does (what lies between is
        // missing), and the next piece starts at the cluster of the next block.
        std::vector<std::uint32_t> order;
        for (const std::uint32_t x : parts)
            for (std::size_t i = groups[x].begin; i < groups[x].end; ++i)
                order.push_back(static_cast<std::uint32_t>(i));
        if (parts.size() > 1) // one group's blocks are in order already
            std::sort(order.begin(), order.end(),
                      [&](std::uint32_t x, std::uint32_t y) { return blocks[x].self < blocks[y].self; });
        CarvedMailbox m;
        m.position = UINT64_MAX;
        m.blocks = order.size();
        for (std::size_t k = 0; k < order.size(); ++k) {
            const CarvedBlock& b = blocks[order[k]];
            m.position = std::min(m.position, b.position);
            if (k == 0) {
                m.pieces.push_back({0, b.Shift()});
                continue;
            }
            const CarvedBlock& a = blocks[order[k - 1]];
            // A new shift starts at the cluster of its first block; a header may be cut by the
            // end of its cluster, its last fields then the next piece's first bytes.
            const bool sameShift = a.Shift() == b.Shift();
            const std::uint64_t next =
                sameShift ? ClusterStart(b, b.Shift()) : ClusterCut(std::uint64_t{a.self} + 1, b.self);
            if (sameShift && next <= std::uint64_t{a.self} + BlockHeader::kSize)
                continue;
            const std::uint64_t fragmentEnd = FragmentEnd(file, a.Shift(), a.self, next);
            const bool gap = fragmentEnd < next && fragmentEnd > m.pieces.back().from;
            if (gap)
                m.pieces.push_back({fragmentEnd, a.Shift(), true});
            if ((gap || !sameShift) && next > m.pieces.back().from)
                m.pieces.push_back({next, b.Shift()});
        }
        const CarvedBlock& lowest = blocks[order.front()];
        const CarvedBlock& top = blocks[order.back()];
        std::uint64_t end = std::uint64_t{top.self} + kBlockStride;
        const Group& head = groups[groupOf[order.front()]];
        m.header = head.headerLength > 0;
        // Without the file header nothing is known of the mailbox before its lowest block: it
        // reads as missing, never as whatever lies before it in the file.
        if (!m.header && lowest.self > 0) {
            m.pieces.front().from = lowest.self;
            m.pieces.insert(m.pieces.begin(), SourcePiece{0, lowest.Shift(), true});
        }
        // The file header tells how long the mailbox is; the view never reaches past the file.
        if (m.header && head.headerLength > end) {
            const std::int64_t room = static_cast<std::int64_t>(file.Length()) - m.pieces.back().shift;
            end = std::max<std::uint64_t>(end, std::min<std::uint64_t>(head.headerLength,
                                                                      room > 0 ? static_cast<std::uint64_t>(room) : 0));
        }
        m.length = std::min<std::uint64_t>(end, UINT32_MAX);
        // The highest block naming a next block that no piece holds: the mailbox went on there
        // in another place, so the file beyond it is another file's. Its block ends where its
        // piece does, and the rest of the mailbox is missing.
        const auto named = std::lower_bound(order.begin(), order.end(), top.next,
                                            [&](std::uint32_t x, std::uint32_t v) { return blocks[x].self < v; });
        const bool held = top.next == 0 || (named != order.end() && blocks[*named].self == top.next);
        std::uint64_t cut = FragmentEnd(file, top.Shift(), top.self, m.length);
        if (!held)
            cut = std::min(cut, ClusterCut(std::uint64_t{top.self} + BlockHeader::kSize,
                                           std::uint64_t{top.self} + kBlockStride));
        if (cut < m.length && cut > m.pieces.back().from)
            m.pieces.push_back({cut, top.Shift(), true});
        out.push_back(std::move(m));
    }
    std::sort(out.begin(), out.end(),
              [](const CarvedMailbox& a, const CarvedMailbox& b) { return a.position < b.position; });
    return out;
}

} // namespace mendora
