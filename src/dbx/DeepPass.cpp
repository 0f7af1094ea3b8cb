// The deeper pass: deleted messages that phases 1 to 3 do not list. Phase 3 only rebuilds chains
// that end in an unclaimed block, and its catalogue drops a chain without header lines; a deleted
// message whose first, middle or last block later mail took over is lost that way, though most of
// its blocks are still in the file. Here every run of freed blocks (see FreedChains.h) that no
// listed message holds becomes a row of its own, joined to the run after it across one reused
// block where the blocks say so.
#include "dbx/DbxRecovery.h"

namespace mendora {

void CDbxRecovery::RecoverDeletedRuns()
{
    const CFreedChains* freed = FreedChains();
    if (m_textForm != TextForm::Repaired || freed == nullptr || freed->Size() == 0 || !m_sink)
        return;

    // Which runs the listed messages hold. A message that got no row (a chain without header
    // lines, say) holds nothing: its blocks are free here.
    m_sink->Flush();
    const std::vector<bool> listed = m_sink->ListedMessages();
    std::vector<bool> held(freed->RunCount(), false);
    std::size_t begin = 0;
    for (std::size_t k = 0; k < m_handedEnd.size(); ++k) {
        const std::size_t end = m_handedEnd[k];
        if (k >= listed.size() || listed[k]) {
            for (std::size_t i = begin; i < end; ++i) {
                const CFreedChains::Index b = freed->Find(m_handedBlocks[i]);
                if (b != CFreedChains::npos)
                    held[freed->RunOf(b)] = true;
            }
        }
        begin = end;
    }
    std::vector<std::uint32_t>().swap(m_handedBlocks);
    std::vector<std::size_t>().swap(m_handedEnd);

    for (CFreedChains::Index run = 0; run < freed->RunCount(); ++run) {
        if (AbortRequested())
            return;
        if (held[run])
            continue;
        // A run joined after a free one is part of that one's message.
        const CFreedChains::Index before = freed->JoinedBefore(run);
        if (before != CFreedChains::npos && !held[before])
            continue;
        ExtractedMessage message;
        message.firstBlock = freed->Block(freed->RunHead(run)).offset;
        message.deleted = true;
        message.foundBy = FoundBy::Deep;
        try {
            RepairedText(message.firstBlock, true, false, m_plan, message.text, nullptr, &message.held);
        } catch (const CReadError&) {
            continue;
        }
        if (message.text.empty())
            continue;
        {
            std::lock_guard lock(m_deepMutex);
            m_deepRows.insert(message.firstBlock);
        }
        m_sink->AddRecoveredMessage(std::move(message));
    }
}

} // namespace mendora
