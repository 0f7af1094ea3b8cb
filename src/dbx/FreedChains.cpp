#include "dbx/FreedChains.h"

#include <algorithm>
#include <utility>

namespace mendora {

using Index = CFreedChains::Index;

CFreedChains::CFreedChains(std::vector<FreedBlock> blocks,
                           const std::function<bool(std::uint32_t)>& isBlock)
    : m_blocks(std::move(blocks))
{
    const auto n = static_cast<Index>(m_blocks.size());

    // Trusted links: A names B as next and B names A as previous. Each block has at most one
    // of each, so the links make paths and, in a damaged file, cycles.
    std::vector<Index> successor(n, npos), predecessor(n, npos);
    for (Index i = 0; i < n; ++i) {
        const FreedBlock& a = m_blocks[i];
        if (a.next == 0 || a.next == a.offset)
            continue;
        const Index j = Find(a.next);
        if (j != npos && m_blocks[j].previous == a.offset) {
            successor[i] = j;
            predecessor[j] = i;
        }
    }

    // A run starts at a block no trusted link leads to. Blocks that only a cycle reaches start a
    // run at the cycle's lowest block, and the link into it is cut.
    std::vector<bool> reached(n, false);
    std::vector<bool> cycleHead(n, false);
    std::vector<Index> heads;
    auto walk = [&](Index head) {
        for (Index b = head; b != npos && !reached[b]; b = successor[b])
            reached[b] = true;
    };
    for (Index i = 0; i < n; ++i) {
        if (predecessor[i] == npos) {
            heads.push_back(i);
            walk(i);
        }
    }
    for (Index i = 0; i < n; ++i) {
        if (!reached[i]) {
            cycleHead[i] = true;
            heads.push_back(i);
            walk(i);
        }
    }
    std::sort(heads.begin(), heads.end());

    m_runOf.assign(n, npos);
    m_runHeads = heads;
    m_runEnds.assign(heads.size(), npos);
    for (Index r = 0; r < heads.size(); ++r) {
        Index b = heads[r];
        for (;;) {
            m_runOf[b] = r;
            m_runEnds[r] = b;
            const Index s = successor[b];
            if (s == npos || cycleHead[s])
                break;
            b = s;
        }
    }

    // Joins across one reused block X: a run whose last block names X as next and whose link
    // there does not hold, and a run whose first block names X as previous, when each is the
    // only one to do so. A run cut out of a cycle has trusted links at both ends: it takes part
    // in no join.
    const auto runs = static_cast<Index>(heads.size());
    std::vector<std::pair<std::uint32_t, Index>> ends, starts;
    for (Index r = 0; r < runs; ++r) {
        const Index e = m_runEnds[r];
        if (successor[e] == npos && m_blocks[e].next != 0 && isBlock(m_blocks[e].next))
            ends.emplace_back(m_blocks[e].next, r);
        const Index h = m_runHeads[r];
        if (!cycleHead[h] && m_blocks[h].previous != 0)
            starts.emplace_back(m_blocks[h].previous, r);
    }
    std::sort(ends.begin(), ends.end());
    std::sort(starts.begin(), starts.end());
    m_joinNext.assign(runs, npos);
    m_joinPrevious.assign(runs, npos);
    auto unique = [](const auto& list, Index at) {
        return (at == 0 || list[at - 1].first != list[at].first) &&
               (at + 1 == list.size() || list[at + 1].first != list[at].first);
    };
    for (Index i = 0, k = 0; i < ends.size(); ++i) {
        while (k < starts.size() && starts[k].first < ends[i].first)
            ++k;
        if (k == starts.size() || starts[k].first != ends[i].first)
            continue;
        if (!unique(ends, i) || !unique(starts, k) || ends[i].second == starts[k].second)
            continue;
        m_joinNext[ends[i].second] = starts[k].second;
        m_joinPrevious[starts[k].second] = ends[i].second;
    }

    // Joins could close a circle of runs in a damaged file: cut each circle before its lowest run.
    std::vector<Index> seenIn(runs, npos);
    for (Index r = 0; r < runs; ++r) {
        Index at = r;
        while (at != npos && seenIn[at] == npos) {
            seenIn[at] = r;
            at = m_joinNext[at];
        }
        if (at == npos || seenIn[at] != r)
            continue; // ended, or ran into a path already walked
        Index lowest = at;
        for (Index c = m_joinNext[at]; c != at; c = m_joinNext[c])
            lowest = std::min(lowest, c);
        m_joinNext[m_joinPrevious[lowest]] = npos;
        m_joinPrevious[lowest] = npos;
    }
}

Index CFreedChains::Find(std::uint32_t offset) const
{
    const auto it = std::lower_bound(
        m_blocks.begin(), m_blocks.end(), offset,
        [](const FreedBlock& b, std::uint32_t o) { return b.offset < o; });
    if (it == m_blocks.end() || it->offset != offset)
        return npos;
    return static_cast<Index>(it - m_blocks.begin());
}

std::uint32_t CFreedChains::JoinAfterBlock(std::uint32_t end) const
{
    const Index i = Find(end);
    if (i == npos)
        return 0;
    const Index run = m_runOf[i];
    if (m_runEnds[run] != i || m_joinNext[run] == npos)
        return 0;
    return m_blocks[m_runHeads[m_joinNext[run]]].offset;
}

} // namespace mendora
