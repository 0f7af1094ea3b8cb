// The helper threads of the wizard: the scan's recovery run and the save. Each job shares the
// engine with the page that started it, so the engine lives as long as either still needs it,
// and each reports to its page through a CUiChannel of its own. A page that lets go of a job
// closes the channel: the job then reaches no window any more and ends at its next stop point.
//
// Whoever started a job never joins it: a reaper thread does, and drops the job's last
// references there, so neither the UI thread nor the job's own thread ever waits for it.
#pragma once

#include "catalogue/Catalogue.h"
#include "catalogue/SaveWriters.h"
#include "dbx/RecoveryObserver.h"
#include "dbx/RecoveryWorker.h"
#include "views/CopyMarks.h"
#include "wizard/UiChannel.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mendora {

class CDbxRecovery;

class CWizardJob {
public:
    virtual ~CWizardJob() = default;
    // Returns once the job's thread has ended.
    virtual void Join() = 0;
    // Asks the job to stop at its next stop point.
    virtual void RequestStop() = 0;
    // UI thread: nothing of this job reaches the page any more; the job is asked to stop.
    virtual void Abandon() = 0;
};

// For the thread of a job that keeps every core busy for seconds (a store's mailboxes, several at
// once): it and the threads it starts from now on run below the user-interface thread, so that
// the interface answers at once whatever the work does meanwhile.
void RunBelowTheInterface();

// The reaper joins the job and then lets go of it. Jobs handed over at process end are still
// joined before the reaper itself goes.
void HandToReaper(std::shared_ptr<CWizardJob> job);

// What a scan reports, called on the UI thread in the run's order.
class IScanEvents {
public:
    virtual void OnScanStarting() = 0;
    // Rows in the order of the run; a batch holds those that arrived together.
    virtual void OnScanRows(std::vector<RecoveredMessage> rows) = 0;
    virtual void OnScanStatus(const QString& text) = 0;
    virtual void OnScanProgress(int position) = 0;
    // The run waits until this returns.
    virtual void OnScanMessageBox(const QString& text, unsigned style) = 0;
    // The deleted messages that are copies of mail the scan's mailboxes still hold, once every
    // mailbox is done: after every row, before the end; not when none is.
    virtual void OnScanCopies(std::shared_ptr<const CCopyMarks> copies) = 0;
    virtual void OnScanFinished() = 0;

protected:
    ~IScanEvents() = default;
};

// Carries the rows of a run to the page: one channel entry carries every row that arrives until
// the next other report, so the UI thread takes rows in batches, in order. Any thread.
class CRowCourier {
public:
    CRowCourier(std::shared_ptr<CUiChannel> channel, IScanEvents* events);

    void Add(const RecoveredMessage& row);
    // Posts fn to run after every row added so far; later rows go in a new batch.
    void PostAfterRows(std::function<void()> fn);
    // The same, waiting until fn has run (or the channel was closed).
    void CallAfterRows(std::function<void()> fn);

private:
    struct RowBatch {
        std::mutex lock;
        std::vector<RecoveredMessage> rows;
        bool taken = false;
    };
    std::shared_ptr<CUiChannel> m_channel;
    IScanEvents* m_events;
    std::mutex m_batchLock;
    std::shared_ptr<RowBatch> m_openBatch;
};

// One recovery run on its worker thread. Its rows are parsed into a catalogue of the run's own
// and handed to the page one by one, so a run that the page has left can never put rows into
// the list of the next scan. Each row is noted as the command line notes it, and once the run is
// over the worker decides which deleted messages are copies of the mailbox's own existing ones.
class CScanJob final : public CWizardJob, private IRecoveryObserver, private ICatalogueObserver {
public:
    static std::shared_ptr<CScanJob> Start(std::shared_ptr<CDbxRecovery> engine,
                                           std::string sourcePath, IScanEvents* events);
    ~CScanJob() override;

    void Join() override { m_worker.Join(); }
    // Asks the run to stop. The worker lowers the engine's stop flag as it starts, so a stop
    // asked for before that is raised again as soon as the run reports anything.
    void RequestStop() override;
    // UI thread: nothing of this run reaches the page any more; the run is asked to stop.
    void Abandon() override;
    bool Abandoned() const { return m_channel->IsClosed(); }
    const std::shared_ptr<CDbxRecovery>& Engine() const { return m_engine; }

private:
    CScanJob(std::shared_ptr<CDbxRecovery> engine, const std::string& sourcePath, IScanEvents* events);

    // IRecoveryObserver (worker thread, and parser threads for the status)
    void OnRunStarting() override;
    void OnStatusText(std::string_view text) override;
    void OnProgressPosition(int position) override;
    void OnMessageBox(std::string_view text, std::string_view caption, unsigned style) override;
    void OnRunFinished() override;
    // ICatalogueObserver (parser threads)
    void OnRowInserted(const RecoveredMessage& row) override;
    void OnCounterText(std::string_view) override {}

    void KeepStopped();
    // Worker thread, once the run's rows are all in.
    void DecideCopies();

    std::shared_ptr<CDbxRecovery> m_engine;
    std::string m_sourceName; // the mailbox's file name, which names its originals
    std::shared_ptr<CUiChannel> m_channel;
    IScanEvents* m_events;
    CRowCourier m_rows;
    std::atomic<bool> m_stopRequested{false};
    CCatalogue m_catalogue;
    std::shared_ptr<CCopyFinder> m_copies; // null for texts as stored, which are compared with nothing
    std::unique_ptr<CCopyNotes> m_notes;
    std::unique_ptr<CCatalogueSink> m_sink;
    CRecoveryWorker m_worker; // last: joined before the sink and the catalogue go
};

// What a save reports, called on the UI thread in order.
class ISaveEvents {
public:
    virtual void OnSaveStarted(std::size_t total, const QString& destination) = 0;
    virtual void OnSaveItem(const QString& subject) = 0;
    virtual void OnSaveStatus(const QString& text) = 0;
    virtual void OnSaveProgress(const SaveProgress& progress) = 0;
    // Before the end: how many deleted messages that are copies of mail still held the save left
    // out, or kept, and where their originals are ("16 deleted messages are copies of mail the
    // store still holds (Work: 6, Deleted Items: 10); not saved again").
    virtual void OnSaveCopies(const QString& text) = 0;
    virtual void OnSaveFinished(const SaveResult& result) = 0;

protected:
    ~ISaveEvents() = default;
};

// One save of recovered messages on a thread of its own.
class CSaveJob final : public CWizardJob, private ISaveObserver {
public:
    static std::shared_ptr<CSaveJob> Start(std::shared_ptr<CDbxRecovery> engine,
                                           std::vector<RecoveredMessage> rows,
                                           SaveRequest request, ISaveEvents* events);
    ~CSaveJob() override;

    void Join() override;
    // This save stops before its next message, whatever later saves on the engine do.
    void RequestStop() override;
    // UI thread: nothing of this save reaches the page any more; the save is asked to stop.
    void Abandon() override;
    bool Abandoned() const { return m_channel->IsClosed(); }

private:
    CSaveJob(std::shared_ptr<CDbxRecovery> engine, ISaveEvents* events);

    void OnSaveStarted(std::size_t total, std::string_view destination) override;
    void OnSaveItem(std::string_view subject) override;
    void OnSaveStatus(std::string_view text) override;
    void OnSaveProgress(const SaveProgress& progress) override;
    void OnSaveFinished(const SaveResult& result) override;

    std::shared_ptr<CDbxRecovery> m_engine;
    std::shared_ptr<CUiChannel> m_channel;
    ISaveEvents* m_events;
    std::atomic<bool> m_stopRequested{false};
    std::thread m_thread;
};

} // namespace mendora
