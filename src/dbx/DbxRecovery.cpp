// The recovery engine as the owner of a run: opening the mailbox, reporting, and running the
// phases in their order. Each phase has a file of its own.
#include "dbx/DbxRecovery.h"

namespace mendora {

CDbxRecovery::CDbxRecovery() = default;
CDbxRecovery::~CDbxRecovery() = default;

bool CDbxRecovery::OpenSource(const std::string& path)
{
    return m_source.Open(path);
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
    if (!m_source.Open(sourcePath)) {
        observer.OnMessageBox(texts::kUnableToOpen, texts::kCaption,
                              mbstyle::kOk | mbstyle::kIconInformation);
        m_observer = nullptr;
        m_sink = nullptr;
        return false;
    }

    SetStatus(texts::kPhase1);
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

void CDbxRecovery::ExtractToSink(std::uint32_t firstBlock, bool deletedFromMark)
{
    std::string text;
    if (!ExtractMessageToBuffer(firstBlock, text))
        return;
    bool deleted = deletedFromMark && m_zeroFillMark;
    if (m_sink)
        m_sink->AddRecoveredMessage(std::move(text), deleted, firstBlock);
}


} // namespace mendora
