// Phase 3: the rebuild of the chains that no extracted message used, walking back from each
// unclaimed chain end.
#include "dbx/DbxRecovery.h"

#include <algorithm>

namespace mendora {

std::uint32_t CDbxRecovery::FindPredecessor(std::uint32_t blockOffset)
{
    if (m_candidates.empty())
        return 0;
    if (AbortRequested())
        return 0;
    const std::size_t n = m_candidates.size();
    if (!m_predecessorsBuilt) {
        // Most blocks name the candidate right after them in the list; those links are found
        // from the list itself, and only the others go into the map, where the first one
        // stored under a next offset (the lowest position, as the list is in file order) stays.
        for (std::size_t i = 0; i < n; ++i) {
            const BlockCandidate& c = m_candidates[i];
            if (c.nextBlockOffset == 0) {
                if (!m_haveZeroNext) {
                    m_haveZeroNext = true;
                    m_firstZeroNext = c.offset;
                }
            } else if (i + 1 == n || c.nextBlockOffset != m_candidates[i + 1].offset) {
                m_predecessors.Insert(c.nextBlockOffset, c.offset);
            }
        }
        m_predecessorsBuilt = true;
    }
    if (blockOffset == 0)
        return m_haveZeroNext ? m_firstZeroNext : 0;
    std::optional<std::uint32_t> best = m_predecessors.Find(blockOffset);
    // A candidate left out of the map points at the candidate after it, so it can only be the
    // one just before blockOffset in the list.
    const auto it = std::lower_bound(
        m_candidates.begin(), m_candidates.end(), blockOffset,
        [](const BlockCandidate& c, std::uint32_t v) { return c.offset < v; });
    if (it != m_candidates.begin() && it != m_candidates.end() && it->offset == blockOffset) {
        const BlockCandidate& before = *std::prev(it);
        if (before.nextBlockOffset == blockOffset && (!best || before.offset < *best))
            best = before.offset;
    }
    return best.value_or(0);
}

void CDbxRecovery::RecoverLostMessages()
{
    SetStatus(texts::kPhase3);
    if (AbortRequested())
        return;
    const std::uint64_t count = m_candidates.size();
    SetProgress(0);
    for (std::uint64_t n = 1; n <= count; ++n) {
        if (AbortRequested())
            return;
        SetProgress(static_cast<int>(n * 100 / count));
        const BlockCandidate& cand = m_candidates[n - 1];
        if (cand.nextBlockOffset != 0)
            continue;
        if (m_claimed.Contains(cand.offset))
            continue;
        std::uint32_t w = cand.offset;
        std::uint32_t first = 0;
        do {
            if (AbortRequested())
                return;
            first = w;
            m_claimed.Append(w);
            w = FindPredecessor(w);
        } while (w != 0);
        m_claimed.Append(first);
        ExtractToSink(first, FoundBy::Scan);
    }
}

} // namespace mendora
