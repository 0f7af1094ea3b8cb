// The deeper pass: deleted messages that phases 1 to 3 do not list. Phase 3 only rebuilds chains
// that end in an unclaimed block, and its catalogue drops a chain without header lines; a deleted
// message whose first, middle or last block later mail took over is lost that way, though most of
// its blocks are still in the file. Here every run of freed blocks (see FreedChains.h) that no
// listed message holds becomes a row of its own, joined to the run after it across one reused
// block where the blocks say so. What the listed messages hold is worked out here once, for this
// pass and the one over blocks in use after it (LiveChains.cpp).
#include "dbx/DbxRecovery.h"

#include <algorithm>

namespace mendora {

void CDbxRecovery::CollectHeldBlocks()
{
    const CFreedChains* freed = FreedChains();
    m_heldRuns.assign(freed ? freed->RunCount() : 0, false);
    m_heldLive.clear();
    // A message that got no row (a chain without header lines, say) holds nothing: its blocks
    // are free here.
    m_sink->Flush();
    const std::vector<bool> listed = m_sink->ListedMessages();
    std::size_t begin = 0;
    for (std::size_t k = 0; k < m_handedEnd.size(); ++k) {
        const std::size_t end = m_handedEnd[k];
        if (k >= listed.size() || listed[k]) {
            for (std::size_t i = begin; i < end; ++i) {
                const std::uint32_t block = m_handedBlocks[i];
                const CFreedChains::Index b = freed ? freed->Find(block) : CFreedChains::npos;
                if (b != CFreedChains::npos)
                    m_heldRuns[freed->RunOf(b)] = true;
                else
                    m_heldLive.push_back(block);
            }
        }
        begin = end;
    }
    std::vector<std::uint32_t>().swap(m_handedBlocks);
    std::vector<std::size_t>().swap(m_handedEnd);
    std::sort(m_heldLive.begin(), m_heldLive.end());
    m_heldLive.erase(std::unique(m_heldLive.begin(), m_heldLive.end()), m_heldLive.end());
}

void CDbxRecovery::RecoverDeletedRuns()
{
    if (m_textForm != TextForm::Repaired || !m_sink)
        return;
    CollectHeldBlocks();
    const CFreedChains* freed = FreedChains();
    if (freed == nullptr)
        return;
    for (CFreedChains::Index run = 0; run < freed->RunCount(); ++run) {
        if (AbortRequested())
            return;
        if (m_heldRuns[run])
            continue;
        // A run joined after a free one is part of that one's message.
        const CFreedChains::Index before = freed->JoinedBefore(run);
        if (before != CFreedChains::npos && !m_heldRuns[before])
            continue;
        ExtractedMessage message;
        message.firstBlock = freed->Block(freed->RunHead(run)).offset;
        message.deleted = true;
        message.foundBy = FoundBy::Deep;
        try {
            RepairedText(message.firstBlock, true, false, m_plan, message.text, nullptr, false, &message.held);
        } catch (const CReadError&) {
            continue;
        }
        if (message.text.empty())
            continue;
        AddDeepRow(message.firstBlock, 0);
        m_sink->AddRecoveredMessage(std::move(message));
    }
}

} // namespace mendora
