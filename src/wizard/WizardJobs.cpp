/*
 * Runs the wizard's scan and save on worker threads and reports to the pages through a UI channel.
 * Each job is handed to a reaper thread, which holds a reference until the job's Join returns, so
 * a page can drop its job without waiting. During a scan, found rows are gathered into batches
 * that go out in order with the status, progress and end events. A save posts each engine event as
 * it comes.
 */
#include "wizard/WizardJobs.h"

#include "dbx/DbxRecovery.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mendora {

namespace {

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

class CReaper {
public:
    // Stopping wakes the loop, which still joins every queued job before it returns, and the
    // destructor then waits for the loop itself.
    ~CReaper()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_ready.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void Add(std::shared_ptr<CWizardJob> job)
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // The reaper thread starts at the first Add and serves every later job.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Loop(); });
        m_ready.notify_all();
    }

private:
    void Loop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return; // stopping, and every job joined
            std::shared_ptr<CWizardJob> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // The lock is dropped while a job is joined, so Add can queue more jobs during a long
            // join.
            lock.unlock();
            job->Join();
            // Releasing the reference here can destroy the job on the reaper thread once no page
            // holds it.
            job.reset();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::shared_ptr<CWizardJob>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

CReaper& Reaper()
{
    static CReaper reaper;
    return reaper;
}

} // namespace

void RunBelowTheInterface()
{
    // A thread's nice value is its own on Linux, and threads it starts take it over.
    constexpr int kBelow = 5;
    // The nice value is set on the calling thread's own id, so only this thread and the threads it
    // later starts run at the lower priority.
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    // getpriority may legitimately return -1, so errno is cleared beforehand and checked to detect
    // a failure.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, thread, std::min(now + kBelow, 19));
}

void HandToReaper(std::shared_ptr<CWizardJob> job)
{
    Reaper().Add(std::move(job));
}

// --- rows ----------------------------------------------------------------------------------

CRowCourier::CRowCourier(std::shared_ptr<CUiChannel> channel, IScanEvents* events)
    : m_channel(std::move(channel)), m_events(events)
{
}

void CRowCourier::PostAfterRows(std::function<void()> fn)
{
    // Closing the open batch makes any row that arrives later start a new batch, posted after fn,
    // so rows added before this event reach the page before it.
    std::lock_guard lock(m_batchLock);
    m_openBatch.reset();
    m_channel->Post(std::move(fn));
}

void CRowCourier::CallAfterRows(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_batchLock);
        // Here the batch lock is released before Call, whereas PostAfterRows posts while still
        // holding it.
        m_openBatch.reset();
    }
    m_channel->Call(std::move(fn));
}

void CRowCourier::Add(const RecoveredMessage& row)
{
    std::lock_guard lock(m_batchLock);
    // While the UI has not yet taken the posted batch, further rows join it, so many rows can
    // arrive in a single OnScanRows call.
    if (m_openBatch) {
        std::lock_guard batchLock(m_openBatch->lock);
        if (!m_openBatch->taken) {
            m_openBatch->rows.push_back(row);
            return;
        }
    }
    auto batch = std::make_shared<RowBatch>();
    batch->rows.push_back(row);
    m_openBatch = batch;
    m_channel->Post([events = m_events, batch] {
        std::vector<RecoveredMessage> rows;
        {
            std::lock_guard batchLock(batch->lock);
            // Marking the batch taken under its lock makes Add start a fresh batch for any later
            // row instead of adding to a vector already emptied.
            batch->taken = true;
            rows.swap(batch->rows);
        }
        events->OnScanRows(std::move(rows));
    });
}

// --- scan ----------------------------------------------------------------------------------

CScanJob::CScanJob(std::shared_ptr<CDbxRecovery> engine, const std::string& sourcePath, IScanEvents* events)
    : m_engine(std::move(engine)), m_sourceName(std::filesystem::path(sourcePath).filename().string()),
      m_channel(CUiChannel::Create()), m_events(events), m_rows(m_channel, events)
{
    m_catalogue.SetObserver(this);
    // A mailbox's deleted messages are compared with its own existing ones, as the command line
    // compares them.
    if (m_engine->GetTextForm() == TextForm::Repaired) {
        m_copies = std::make_shared<CCopyFinder>(std::vector<std::string>{sourcePath});
        m_notes = std::make_unique<CCopyNotes>(*m_copies, 0);
    }
    m_sink = std::make_unique<CCatalogueSink>(m_catalogue, 0, m_notes.get());
}

CScanJob::~CScanJob()
{
    // The worker uses the sink and the observer, so it is joined before either is torn down.
    m_worker.Join();
    m_sink.reset();
    m_catalogue.SetObserver(nullptr);
}

std::shared_ptr<CScanJob> CScanJob::Start(std::shared_ptr<CDbxRecovery> engine,
                                          std::string sourcePath, IScanEvents* events)
{
    std::shared_ptr<CScanJob> job(new CScanJob(std::move(engine), sourcePath, events));
    // The job itself receives the worker's events, and the sink receives its rows.
    job->m_worker.Start(*job->m_engine, std::move(sourcePath), *job, *job->m_sink);
    HandToReaper(job);
    return job;
}

void CScanJob::RequestStop()
{
    m_stopRequested.store(true);
    m_engine->RequestAbort();
}

void CScanJob::Abandon()
{
    // The channel is closed before the stop request, so the page hears nothing more from this job.
    m_channel->Close();
    RequestStop();
}

void CScanJob::KeepStopped()
{
    // The abort request is repeated at every status and progress callback once a stop has been
    // asked for.
    if (m_stopRequested.load(std::memory_order_relaxed))
        m_engine->RequestAbort();
}

void CScanJob::OnRunStarting()
{
    m_rows.PostAfterRows([events = m_events] { events->OnScanStarting(); });
}

void CScanJob::OnStatusText(std::string_view text)
{
    KeepStopped();
    m_rows.PostAfterRows([events = m_events, t = FromUtf8(text)] { events->OnScanStatus(t); });
}

void CScanJob::OnProgressPosition(int position)
{
    KeepStopped();
    m_rows.PostAfterRows([events = m_events, position] { events->OnScanProgress(position); });
}

void CScanJob::OnMessageBox(std::string_view text, std::string_view, unsigned style)
{
    m_rows.CallAfterRows([events = m_events, t = FromUtf8(text), style] { events->OnScanMessageBox(t, style); });
}

void CScanJob::OnRunFinished()
{
    // Every row and status of the run is on its way before the end is.
    m_sink->Flush();
    DecideCopies();
    m_rows.PostAfterRows([events = m_events] { events->OnScanFinished(); });
}

void CScanJob::DecideCopies()
{
    // Nothing is decided for a scan without a copy finder or for an abandoned one, and marks go to
    // the page only when at least one copy was found.
    if (!m_copies || Abandoned())
        return;
    m_copies->Decide();
    auto marks = std::make_shared<const CCopyMarks>(m_copies, std::vector<std::string>{m_sourceName});
    if (marks->Count() > 0)
        m_rows.PostAfterRows([events = m_events, marks] { events->OnScanCopies(marks); });
}

void CScanJob::OnRowInserted(const RecoveredMessage& row)
{
    m_rows.Add(row);
}

// --- save ----------------------------------------------------------------------------------

CSaveJob::CSaveJob(std::shared_ptr<CDbxRecovery> engine, ISaveEvents* events)
    : m_engine(std::move(engine)), m_channel(CUiChannel::Create()), m_events(events)
{
}

CSaveJob::~CSaveJob()
{
    Join();
}

std::shared_ptr<CSaveJob> CSaveJob::Start(std::shared_ptr<CDbxRecovery> engine,
                                          std::vector<RecoveredMessage> rows,
                                          SaveRequest request, ISaveEvents* events)
{
    std::shared_ptr<CSaveJob> job(new CSaveJob(std::move(engine), events));
    CSaveJob* self = job.get();
    // The request points at the job's own flag, which lives as long as the thread because the
    // reaper holds the job and the destructor joins.
    request.stop = &job->m_stopRequested;
    // A stop meant for an earlier save is not meant for this one.
    job->m_engine->ClearSaveStop();
    // The thread captures a raw pointer, so the thread itself keeps no reference that would stop
    // the job from being destroyed.
    job->m_thread = std::thread([self, rows = std::move(rows), request = std::move(request)] {
        SaveMessages(*self->m_engine, rows, request, self);
    });
    HandToReaper(job);
    return job;
}

void CSaveJob::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CSaveJob::RequestStop()
{
    m_stopRequested.store(true);
}

void CSaveJob::Abandon()
{
    m_channel->Close();
    RequestStop();
}

void CSaveJob::OnSaveStarted(std::size_t total, std::string_view destination)
{
    // Each event is converted from UTF-8 on the worker thread and posted to the page as a QString.
    m_channel->Post([events = m_events, total, d = FromUtf8(destination)] { events->OnSaveStarted(total, d); });
}

void CSaveJob::OnSaveItem(std::string_view subject)
{
    m_channel->Post([events = m_events, s = FromUtf8(subject)] { events->OnSaveItem(s); });
}

void CSaveJob::OnSaveStatus(std::string_view text)
{
    m_channel->Post([events = m_events, t = FromUtf8(text)] { events->OnSaveStatus(t); });
}

void CSaveJob::OnSaveProgress(const SaveProgress& progress)
{
    m_channel->Post([events = m_events, progress] { events->OnSaveProgress(progress); });
}

void CSaveJob::OnSaveFinished(const SaveResult& result)
{
    m_channel->Post([events = m_events, result] { events->OnSaveFinished(result); });
}

} // namespace mendora
