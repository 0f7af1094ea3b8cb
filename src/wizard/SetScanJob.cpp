/*
 * Start builds the job with an empty CScanSet and runs Run on a thread of its own. Run fills the
 * set, either with FindStore, which reads the store, or with SearchFile, which searches the file
 * and gives each engine a view of its mailbox's pieces. It then posts the set and recovers every
 * mailbox through RecoverAll, one CMailboxRun per mailbox with a shared CMailboxesProgress. Only
 * after all runs are done does DecideCopies compare a store's deleted messages. Every event goes
 * through m_rows, the same courier as the rows. m_lock lets RequestStop reach engines that are
 * being published from this thread.
 */
#include "wizard/SetScanJob.h"

#include "catalogue/Catalogue.h"
#include "catalogue/MailboxRuns.h"
#include "catalogue/StoreCopies.h"
#include "dbx/DbxRecovery.h"
#include "dbx/SourceFile.h"

#include <malloc.h>
#include <optional>

namespace mendora {

namespace {

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// One mailbox's run: its reports go on to the page, its rows with the mailbox's number.
class CSetScanJob::CMailboxRun final : public IRecoveryObserver, public ICatalogueObserver {
public:
    // progress.Start registers this mailbox, weighted by its size, and returns the handle every
    // later report uses.
    CMailboxRun(CSetScanJob& job, CMailboxesProgress& progress, std::uint32_t mailbox)
        : m_job(job), m_progress(progress), m_mailbox(mailbox),
          m_name(job.m_set->MailboxName(mailbox)), m_run(progress.Start(job.m_set->MailboxSize(mailbox)))
    {
    }

    void Recover()
    {
        // Each run has a catalogue of its own. Its rows are not kept here; OnRowInserted passes
        // each one on.
        CCatalogue catalogue;
        catalogue.SetObserver(this);
        CDbxRecovery& engine = *m_job.m_set->engines[m_mailbox];
        {
            // A text as stored holds the client's pointer words as bytes: it is compared with
            // nothing.
            std::optional<CCopyNotes> notes;
            // m_copies exists only for a store, so a file's mailboxes never get notes.
            if (m_job.m_copies && engine.GetTextForm() == TextForm::Repaired)
                notes.emplace(*m_job.m_copies, m_mailbox);
            // The inner block ends the sink and the notes before the observer is removed.
            CCatalogueSink sink(catalogue, 0, notes ? &*notes : nullptr);
            engine.Run(m_job.m_set->MailboxFile(m_mailbox), *this, sink);
        }
        catalogue.SetObserver(nullptr);
        // The engine stays for the previews and the save; the rows went on to the list.
        engine.ReleaseRunState();
        // The run is marked complete, so the overall position counts its whole size even if its
        // last report fell short.
        m_progress.Done(m_run);
        m_job.PostPosition(m_progress.Overall());
    }

    // IRecoveryObserver
    void OnStatusText(std::string_view text) override
    {
        m_progress.Status(m_run, text);
        // Prefixed with the mailbox's name, for example "Local Folders/Inbox: " followed by the
        // engine's text.
        m_job.PostStatus(m_name + ": " + std::string(text));
    }
    void OnProgressPosition(int position) override
    {
        m_progress.Position(m_run, position);
        m_job.PostPosition(m_progress.Overall());
    }
    // The title and style are ignored.
    void OnMessageBox(std::string_view text, std::string_view, unsigned) override
    {
        // One mailbox of several that cannot be read is told in its node, not by a box that
        // would hold up the others.
        m_job.m_rows.PostAfterRows([events = m_job.m_events, mailbox = m_mailbox, t = FromUtf8(text)] {
            events->OnScanMailboxFailed(mailbox, t);
        });
    }

    // ICatalogueObserver
    void OnRowInserted(const RecoveredMessage& row) override
    {
        RecoveredMessage r = row;
        // The copy carries this run's mailbox number, so the page knows which mailbox the row
        // belongs to.
        r.mailbox = m_mailbox;
        m_job.m_rows.Add(r);
    }
    // The per-catalogue counter is ignored; the page counts the rows it receives.
    void OnCounterText(std::string_view) override {}

private:
    CSetScanJob& m_job;
    CMailboxesProgress& m_progress;
    std::uint32_t m_mailbox;
    std::string m_name;
    std::size_t m_run;
};

// m_channel is declared before m_rows, so it is already made when m_rows is built from it.
CSetScanJob::CSetScanJob(CScanSet::Kind kind, std::string path, ISetScanEvents* events)
    : m_set(std::make_shared<CScanSet>()), m_channel(CUiChannel::Create()), m_events(events),
      m_rows(m_channel, events)
{
    m_set->kind = kind;
    m_set->path = std::move(path);
}

CSetScanJob::~CSetScanJob()
{
    Join();
}

std::shared_ptr<CSetScanJob> CSetScanJob::Start(CScanSet::Kind kind, std::string path,
                                                ISetScanEvents* events)
{
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<CSetScanJob> job(new CSetScanJob(kind, std::move(path), events));
    // The thread gets a raw pointer; the destructor's Join keeps the job alive until Run returns.
    job->m_thread = std::thread([self = job.get()] { self->Run(); });
    HandToReaper(job);
    return job;
}

void CSetScanJob::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void CSetScanJob::RequestStop()
{
    // The flag is set before the lock is taken. FindStore and SearchFile publish their engines
    // under the same lock and then read the flag, so a stop at any moment reaches every engine.
    m_stop.store(true);
    std::lock_guard lock(m_lock);
    for (const std::shared_ptr<CDbxRecovery>& engine : m_set->engines)
        engine->RequestAbort();
}

void CSetScanJob::Abandon()
{
    // Closing first means nothing posted afterwards reaches the events object.
    m_channel->Close();
    RequestStop();
}

void CSetScanJob::PostStatus(const std::string& text)
{
    m_rows.PostAfterRows([events = m_events, t = FromUtf8(text)] { events->OnScanStatus(t); });
}

void CSetScanJob::PostPosition(int position)
{
    {
        std::lock_guard lock(m_lock);
        // A position equal to the last one is not posted again. m_position starts at -1, so a
        // first 0 always goes out.
        if (position == m_position)
            return;
        m_position = position;
    }
    m_rows.PostAfterRows([events = m_events, position] { events->OnScanProgress(position); });
}

void CSetScanJob::Run()
{
    RunBelowTheInterface();
    m_rows.PostAfterRows([events = m_events] { events->OnScanStarting(); });
    // Each branch reports its own failure to the page and returns false.
    const bool found = m_set->kind == CScanSet::Kind::Store ? FindStore() : SearchFile();
    if (found) {
        // The page gets the set as const.
        m_rows.PostAfterRows([events = m_events, set = std::shared_ptr<const CScanSet>(m_set)] {
            events->OnScanMailboxes(set);
        });
        RecoverAll();
        DecideCopies();
    }
    // What the runs held on their threads goes back to the system: this process lives on.
    ::malloc_trim(0);
    // A stop outranks the rest. A failed store read or open has already shown a box, so it gets no
    // status, and neither does a stopped search, which leaves m_searched false.
    if (m_stop.load())
        PostStatus(std::string(texts::kUserAborted));
    else if (found)
        PostStatus(std::string(texts::kRepairingDone));
    else if (m_set->kind == CScanSet::Kind::Image && m_searched)
        PostStatus(std::string(scantexts::kNoMailboxFound));
    m_rows.PostAfterRows([events = m_events] { events->OnScanFinished(); });
}

bool CSetScanJob::FindStore()
{
    Store store;
    std::string error;
    // A store that reads but holds no mailbox counts as a failure, and gets a default message when
    // ReadStore gave none.
    if (!ReadStore(m_set->path, store, error) || store.mailboxes.empty()) {
        if (error.empty())
            error = "No Outlook Express mailbox (.dbx file) in " + m_set->path;
        m_rows.CallAfterRows([events = m_events, t = FromUtf8(error)] {
            events->OnScanMessageBox(t, mbstyle::kOk | mbstyle::kIconInformation);
        });
        return false;
    }
    std::vector<std::shared_ptr<CDbxRecovery>> engines;
    // One engine per mailbox, in the store's mailbox order, so engines[i] recovers
    // store.mailboxes[i].
    for (std::size_t i = 0; i < store.mailboxes.size(); ++i)
        engines.push_back(std::make_shared<CDbxRecovery>());
    std::lock_guard lock(m_lock);
    m_set->store = std::move(store);
    m_set->engines = std::move(engines);
    if (m_stop.load())
        for (const std::shared_ptr<CDbxRecovery>& engine : m_set->engines)
            engine->RequestAbort();
    return true;
}

bool CSetScanJob::SearchFile()
{
    CSourceFile file;
    if (!file.Open(m_set->path)) {
        m_rows.CallAfterRows([events = m_events] {
            events->OnScanMessageBox(FromUtf8(texts::kUnableToOpen), mbstyle::kOk | mbstyle::kIconInformation);
        });
        return false;
    }
    PostStatus(std::string(scantexts::kSearching));
    std::vector<CarvedMailbox> found;
    {
        CCarveScan search;
        if (!search.Scan(file, &m_stop, [this](std::uint64_t done, std::uint64_t total) {
                // For example, 512 MiB done of 2048 MiB gives 25; an empty file gives 100.
                PostPosition(total ? static_cast<int>(done * 100 / total) : 100);
            }))
            return false;
        found = search.Mailboxes(file);
    }
    m_searched = true;
    if (found.empty())
        return false;
    std::vector<std::shared_ptr<CDbxRecovery>> engines;
    for (const CarvedMailbox& m : found) {
        auto engine = std::make_shared<CDbxRecovery>();
        // Each engine reads only the pieces of the file that make up its mailbox.
        engine->SetSourceView(m.pieces, m.length);
        engines.push_back(std::move(engine));
    }
    std::lock_guard lock(m_lock);
    m_set->found = std::move(found);
    m_set->engines = std::move(engines);
    // Resetting to -1 means the 0 that RecoverAll posts is never taken for a repeat of the
    // search's position.
    m_position = -1; // the runs' progress starts from 0 again
    if (m_stop.load())
        for (const std::shared_ptr<CDbxRecovery>& engine : m_set->engines)
            engine->RequestAbort();
    return true;
}

void CSetScanJob::RecoverAll()
{
    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < m_set->Count(); ++i) {
        // Sizes weigh each mailbox's share of the progress; the total is the sum over all
        // mailboxes.
        sizes.push_back(m_set->MailboxSize(i));
        total += sizes.back();
    }
    // Only a store gets a copy finder, given the mailbox files in mailbox order.
    if (m_set->kind == CScanSet::Kind::Store) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < m_set->Count(); ++i)
            paths.push_back(m_set->MailboxFile(i));
        m_copies = std::make_shared<CCopyFinder>(std::move(paths));
    }
    CMailboxesProgress progress(total);
    PostPosition(0);
    ForEachMailbox(sizes, &m_stop, [&](std::size_t i, unsigned) {
        // The run lives on this call's stack; several such calls run at once, sharing only
        // progress and the job.
        CMailboxRun(*this, progress, static_cast<std::uint32_t>(i)).Recover();
    });
}

// A store's deleted messages against the existing ones of all its mailboxes, once all are done.
void CSetScanJob::DecideCopies()
{
    // A closed channel means the page has left the scan, so the comparison is not worth doing.
    if (!m_copies || m_channel->IsClosed())
        return;
    m_copies->Decide();
    // An original is named by its folder; a mailbox no folder names, by its file.
    std::vector<std::string> holders;
    for (std::size_t i = 0; i < m_set->Count(); ++i) {
        const StoreMailbox& m = m_set->store.mailboxes[i];
        // Index i matches both the engine and the copy finder's paths, since all three follow the
        // store's mailbox order.
        holders.push_back(m.named ? CopyHolderFolder(m_set->store, i) : m.file);
    }
    auto marks = std::make_shared<const CCopyMarks>(m_copies, std::move(holders));
    // The marks are posted only when some copy was found.
    if (marks->Count() > 0)
        m_rows.PostAfterRows([events = m_events, marks] { events->OnScanCopies(marks); });
}

} // namespace mendora
