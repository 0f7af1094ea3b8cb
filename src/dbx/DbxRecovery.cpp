// The recovery engine as the owner of a run: opening the mailbox, reporting, and running the
// phases in their order. Each phase has a file of its own.
#include "dbx/DbxRecovery.h"

namespace mendora {

CDbxRecovery::CDbxRecovery() = default;
CDbxRecovery::~CDbxRecovery()
{
    m_byteScan.reset(); // before the members its thread reads
}

bool CDbxRecovery::OpenSource(const std::string& path)
{
    return OpenSourceFile(path);
}

bool CDbxRecovery::OpenSourceFile(const std::string& path)
{
    return m_hasView ? m_source.OpenView(path, m_viewPieces, m_viewLength) : m_source.Open(path);
}

// ---------------------------------------------------------------------------------------------
// Reporting

void CDbxRecovery::SetStatus(std::string_view text)
{
    if (!m_observer)
        return;
    if (!m_sink) {
        m_observer->OnStatusText(text);
        return;
    }
    IRecoveryObserver* observer = m_observer;
    m_sink->AfterEarlierMessages([observer, t = std::string(text)] { observer->OnStatusText(t); });
}

void CDbxRecovery::SetProgress(int position)
{
    if (position == m_lastProgress)
        return;
    m_lastProgress = position;
    if (m_observer)
        m_observer->OnProgressPosition(position);
}

// ---------------------------------------------------------------------------------------------
// The run

bool CDbxRecovery::Run(const std::string& sourcePath, IRecoveryObserver& observer,
                       IRecoveredMessageSink& sink)
{
    m_observer = &observer;
    m_sink = &sink;
    m_lastProgress = -1;

    SetStatus(texts::kOpening);
    if (!OpenSourceFile(sourcePath)) {
        observer.OnMessageBox(texts::kUnableToOpen, texts::kCaption,
                              mbstyle::kOk | mbstyle::kIconInformation);
        m_observer = nullptr;
        m_sink = nullptr;
        return false;
    }

    SetStatus(texts::kPhase1);
    StartByteScan();
    struct EndScan {
        std::unique_ptr<ByteScan>& scan;
        ~EndScan() { scan.reset(); } // one not taken (an abort, an error) is stopped and waited for
    } endScan{m_byteScan};
    FindExistingMessages();
    if (AbortRequested()) {
        SetStatus(texts::kUserAborted);
    } else {
        ScanForBlocks();
        SetStatus(AbortRequested() ? texts::kUserAborted : texts::kRepairingDone);
    }
    sink.Flush();
    m_observer = nullptr;
    m_sink = nullptr;
    return true;
}

void CDbxRecovery::ReleaseRunState()
{
    std::vector<IndexSlot>().swap(m_indexSlots);
    m_claimed = CClaimedBlocks();
    std::vector<BlockCandidate>().swap(m_candidates);
    m_predecessors = COffsetMap();
    m_predecessorsBuilt = false;
    std::vector<std::uint8_t>().swap(m_body);
    m_plan = ChainPlan();
}

void CDbxRecovery::ExtractToSink(std::uint32_t firstBlock, FoundBy foundBy)
{
    ExtractedMessage message;
    if (!ExtractMessageToBuffer(firstBlock, message.text))
        return;
    message.deleted = foundBy == FoundBy::Scan && m_zeroFillMark;
    message.firstBlock = firstBlock;
    message.foundBy = foundBy;
    if (m_textForm == TextForm::Repaired) {
        // The blocks this message holds as rows show it, for the deeper passes: of phase 1 the
        // freed ones (the rest is phase 1's, listed or not), of phase 3 all.
        const bool all = foundBy == FoundBy::Scan;
        if (m_zeroFillMark || HoldsFreedBlock(m_plan)) {
            message.storedText = std::move(message.text);
            try {
                RepairedText(firstBlock, false, true, m_plan, message.text, &m_handedBlocks, !all,
                             &message.held);
            } catch (const CReadError&) {
                message.text = message.storedText;
                message.held = HeldBytes{};
            }
        } else {
            for (const CopyBlock& b : m_plan.copy)
                if (all || b.freed)
                    m_handedBlocks.push_back(b.dataAt - static_cast<std::uint32_t>(BlockHeader::kSize));
        }
        m_handedEnd.push_back(m_handedBlocks.size());
    }
    if (m_sink)
        m_sink->AddRecoveredMessage(std::move(message));
}

} // namespace mendora
