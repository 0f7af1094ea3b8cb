/*
 * Start builds the job, clears each engine's save stop and runs Run on a thread of its own. Run
 * reads the rows from the catalogue in shares and sorts them by mailbox (TakeRows), counting and
 * perhaps dropping the copies, then picks the mailboxes to write and saves them through
 * ForEachMailbox. Each mailbox goes through SaveMessages with a CMailboxSave observer that puts
 * that mailbox's counts in m_counts. Report sums them under m_lock, and ShowWriting names the
 * mailboxes in m_writing. Everything for the page is posted through m_channel, which Abandon
 * closes before it stops the work.
 */
#include "wizard/SetSaveJob.h"

#include "catalogue/MailboxRuns.h"
#include "catalogue/StoreCopies.h"
#include "catalogue/StoreSave.h"
#include "dbx/DbxRecovery.h"

#include <malloc.h>
#include <optional>

namespace mendora {

namespace {

// The least time between two reports that are not forced: counts that arrive from several
// mailboxes within 50 ms wait for the next report.
constexpr auto kReportEvery = std::chrono::milliseconds(50);

// Uses the view's length, so the text need not end in a null byte.
QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// One mailbox's save: its counts go into the sum.
class CSetSaveJob::CMailboxSave final : public ISaveObserver {
public:
    // The job is held by reference: the observer lives only on the stack of one mailbox's save
    // inside Run.
    CMailboxSave(CSetSaveJob& job, std::size_t mailbox) : m_job(job), m_mailbox(mailbox) {}

    void OnSaveStatus(std::string_view text) override
    {
        // Only the mailbox-full status goes on to the page; a mailbox's other status texts are
        // dropped.
        if (text == savetexts::kMailboxFull)
            m_job.m_channel->Post([events = m_job.m_events, t = FromUtf8(text)] { events->OnSaveStatus(t); });
    }
    void OnSaveProgress(const SaveProgress& progress) override
    {
        {
            std::lock_guard lock(m_job.m_lock);
            // Replaces this mailbox's earlier counts rather than adding to them, because Report
            // sums the latest counts of every mailbox.
            m_job.m_counts[m_mailbox] = progress;
        }
        // Throttled, so this may post nothing.
        m_job.Report(false);
    }

private:
    CSetSaveJob& m_job;
    std::size_t m_mailbox;
};

CSetSaveJob::CSetSaveJob(std::shared_ptr<const CScanSet> set, SetSaveOrder order, ISaveEvents* events)
    : m_set(std::move(set)), m_order(std::move(order)), m_channel(CUiChannel::Create()), m_events(events)
{
    // Padding with false leaves unchosen any mailbox the order did not name, and keeps Run's
    // indexing by mailbox number in range. The other vectors are also indexed by mailbox number.
    m_order.chosen.resize(m_set->Count(), false);
    m_rows.resize(m_set->Count());
    m_copiesIn.resize(m_set->Count());
    m_counts.resize(m_set->Count());
}

CSetSaveJob::~CSetSaveJob()
{
    // Waits for Run so that it never touches a destroyed job; Join skips the wait when called on
    // the job's own thread.
    Join();
}

std::shared_ptr<CSetSaveJob> CSetSaveJob::Start(std::shared_ptr<const CScanSet> set, SetSaveOrder order,
                                                ISaveEvents* events)
{
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<CSetSaveJob> job(new CSetSaveJob(std::move(set), std::move(order), events));
    // A stop meant for an earlier save is not meant for this one.
    for (const std::shared_ptr<CDbxRecovery>& engine : job->m_set->engines)
        engine->ClearSaveStop();
    // The thread gets a raw pointer; the destructor's Join keeps the members alive until Run
    // returns.
    job->m_thread = std::thread([self = job.get()] { self->Run(); });
    HandToReaper(job);
    return job;
}

void CSetSaveJob::Join()
{
    // Joining the calling thread itself would throw.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void CSetSaveJob::RequestStop()
{
    // TakeRows and Run read this flag, and so does each mailbox's save through request.stop.
    m_stop.store(true);
}

void CSetSaveJob::Abandon()
{
    // Closing first means nothing the thread posts after this reaches the events object.
    m_channel->Close();
    RequestStop();
}

void CSetSaveJob::Report(bool force)
{
    SaveProgress sum;
    {
        std::lock_guard lock(m_lock);
        const auto now = std::chrono::steady_clock::now();
        // A report within 50 ms of the last one is dropped unless forced; Run's final Report(true)
        // sends the last counts.
        if (!force && now - m_lastReport < kReportEvery)
            return;
        m_lastReport = now;
        // The total is fixed by Run before the saves begin and is carried over from the previous
        // sum.
        sum.total = m_result.counts.total;
        for (const SaveProgress& c : m_counts) {
            sum.done += c.done;
            sum.written += c.written;
            sum.existing += c.existing;
            sum.deleted += c.deleted;
            sum.skipped += c.skipped;
        }
        // For example, 250 done of 1000 gives 25. done is capped at total so the position never
        // passes 100, and a total of 0 gives 100.
        sum.position = sum.total ? static_cast<int>(std::min(sum.done, sum.total) * 100 / sum.total) : 100;
        // Kept in m_result so the final result carries the summed counts.
        m_result.counts = sum;
    }
    m_channel->Post([events = m_events, sum] { events->OnSaveProgress(sum); });
}

void CSetSaveJob::ShowWriting()
{
    std::string names;
    {
        std::lock_guard lock(m_lock);
        // m_writing is a std::set, so the names come in mailbox order: with mailboxes 2 and 5 at
        // work, "name of 2, name of 5".
        for (std::size_t m : m_writing)
            names += (names.empty() ? "" : ", ") + m_set->MailboxName(m);
    }
    if (names.empty())
        return; // the page goes on naming the last written
    m_channel->Post([events = m_events, t = FromUtf8(names)] { events->OnSaveItem(t); });
}

bool CSetSaveJob::TakeRows(std::vector<std::vector<RecoveredMessage>>& byMailbox)
{
    // A share at a time, so that the list, which reads the catalogue too, never waits long.
    constexpr std::size_t kShare = 1024;
    // Without a catalogue no row is read and nothing is written.
    if (!m_order.catalogue)
        return false;
    std::vector<RecoveredMessage> rows;
    rows.reserve(m_order.count);
    // With a count of 2500 the reads cover 0–1024, 1024–2048 and 2048–2500. A stop or a failed
    // read ends the whole save before anything is written.
    for (std::size_t from = 0; from < m_order.count; from += kShare) {
        if (m_stop.load() ||
            !m_order.catalogue->RowsByArrival(from, std::min(m_order.count, from + kShare), m_order.generation, rows))
            return false;
    }
    // A row's arrival in its own mailbox's run names it to the copies.
    std::vector<std::uint32_t> arrivalIn(m_set->Count(), 0);
    std::vector<std::optional<CopyOrigin>> copyOf(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::uint32_t mailbox = rows[k].mailbox;
        // A row with a mailbox number out of range is skipped and uses up no arrival.
        if (mailbox >= arrivalIn.size())
            continue;
        // Arrivals count within each mailbox in catalogue order: rows of mailboxes 0, 1, 0 get
        // arrivals 0, 0, 1.
        const std::uint32_t arrival = arrivalIn[mailbox]++;
        // Only deleted rows are looked up, and only when the scan found copies.
        if (m_order.copies && rows[k].status == MessageStatus::Deleted)
            copyOf[k] = m_order.copies->Of(mailbox, arrival);
    }
    // Only rows in the scope are sorted into mailboxes or counted as copies.
    for (const std::size_t k : IndexesInScope(rows, m_order.scope, m_order.checked, m_order.highlighted)) {
        RecoveredMessage& row = rows[k];
        if (row.mailbox >= byMailbox.size())
            continue;
        // A copy is counted whether or not it is kept, so CopiesLine can report either case.
        if (copyOf[k]) {
            ++m_copiesIn[row.mailbox][copyOf[k]->mailbox];
            if (!m_order.keepCopies)
                continue;
        }
        // Moved, because the local rows are not used again.
        byMailbox[row.mailbox].push_back(std::move(row));
    }
    return true;
}

std::string CSetSaveJob::CopiesLine(const std::vector<std::size_t>& mailboxes) const
{
    // A std::map keeps the origins in mailbox order and sums one origin's copies across the given
    // mailboxes.
    std::map<std::size_t, std::size_t> byOrigin;
    for (const std::size_t m : mailboxes)
        for (const auto& [origin, count] : m_copiesIn[m])
            byOrigin[origin] += count;
    // Only a store's copies are described; for mailboxes found in a file this returns empty even
    // when copies were counted.
    if (byOrigin.empty() || m_set->kind != CScanSet::Kind::Store)
        return {};
    return StoreCopiesText(m_set->store, byOrigin) + (m_order.keepCopies ? "; saved as well" : "; not saved again");
}

void CSetSaveJob::Run()
{
    RunBelowTheInterface();
    const bool store = m_set->kind == CScanSet::Kind::Store;
    m_result.destination = m_order.folder;
    // Stopped, or left with the list emptied, before a row was read: nothing is written.
    const bool rowsTaken = TakeRows(m_rows);
    // The mailboxes written: a store's chosen ones that could be read, the chosen mailboxes of
    // a file that have rows to write; with SaveSelected those with a selected row.
    std::vector<bool> keep(m_set->Count(), false);
    std::vector<std::size_t> written;
    std::vector<std::uint64_t> sizes;
    for (std::size_t m = 0; m < m_set->Count(); ++m) {
        // A file's mailbox, or any mailbox under SaveSelected, is written only if it has rows; a
        // store's chosen mailbox under another scope gets its place even when empty.
        const bool rowsNeeded = !store || m_order.scope == SaveScope::SaveSelected;
        keep[m] = m_order.chosen[m] && m_set->engines[m]->IsSourceOpen() && (!rowsNeeded || !m_rows[m].empty());
        if (!keep[m])
            continue;
        written.push_back(m);
        // The row counts are the sizes ForEachMailbox gets, one per written mailbox, in the same
        // order as written.
        sizes.push_back(m_rows[m].size());
        m_result.counts.total += m_rows[m].size();
    }
    // Posted even when TakeRows failed, so the page always hears a start before the finish.
    m_channel->Post([events = m_events, total = m_result.counts.total, d = FromUtf8(m_order.folder)] {
        events->OnSaveStarted(total, d);
        events->OnSaveStatus(FromUtf8(savetexts::kSaving));
    });

    CStoreSavePlan plan;
    std::string error;
    // Only a store needs a plan; each mailbox found in a file gets its request from
    // MakeCarvedSaveRequest.
    if (rowsTaken && store && !plan.Make(m_set->store, keep, m_order.format, m_order.folder, error))
        m_result.error = error;
    if (rowsTaken && m_result.Ok()) {
        // Several mailboxes run at once, so all shared state here is touched under m_lock. j
        // indexes written and sizes, not mailbox numbers.
        ForEachMailbox(sizes, &m_stop, [&](std::size_t j, unsigned) {
            const std::size_t m = written[j];
            SaveRequest request;
            std::string why;
            if (store) {
                request = plan.Request(m, TextForm::Repaired);
            } else if (!MakeCarvedSaveRequest(m_set->path, m + 1, m_set->found[m].position, m_order.format,
                                              m_order.folder, TextForm::Repaired, request, why)) {
                std::lock_guard lock(m_lock);
                // Only the first error is kept. A mailbox whose request fails is skipped, while
                // the others go on.
                if (m_result.Ok())
                    m_result.error = why;
                return;
            }
            request.stop = &m_stop;
            {
                std::lock_guard lock(m_lock);
                m_writing.insert(m);
            }
            ShowWriting();
            CMailboxSave observer(*this, m);
            // The rows are passed by reference and stay in m_rows until the end of Run.
            const SaveResult result = SaveMessages(*m_set->engines[m], m_rows[m], request, &observer);
            {
                std::lock_guard lock(m_lock);
                m_writing.erase(m);
                // The final counts replace the last progress report of this mailbox.
                m_counts[m] = result.counts;
                m_result.stopped = m_result.stopped || result.stopped;
                m_result.mailboxFull = m_result.mailboxFull || result.mailboxFull;
                if (!result.Ok() && m_result.Ok())
                    m_result.error = m_set->MailboxName(m) + ": " + result.error;
            }
            ShowWriting();
        });
    }
    // A stop raised before any mailbox began, or after the last one ended, also counts as stopped.
    m_result.stopped = m_result.stopped || m_stop.load();
    // The copies of every chosen mailbox, also of one that had nothing else to write.
    std::vector<std::size_t> chosen;
    for (std::size_t m = 0; m < m_set->Count(); ++m)
        if (m_order.chosen[m] && m_set->engines[m]->IsSourceOpen())
            chosen.push_back(m);
    // The copies line is posted only when the rows were taken and nothing failed.
    if (const std::string copies = rowsTaken && m_result.Ok() ? CopiesLine(chosen) : std::string(); !copies.empty())
        m_channel->Post([events = m_events, t = FromUtf8(copies)] { events->OnSaveCopies(t); });
    // The copies of the rows go, and with them the memory the save took.
    std::vector<std::vector<RecoveredMessage>>().swap(m_rows);
    ::malloc_trim(0);
    // Forced, so the final sum is posted even within 50 ms of the last report.
    Report(true);
    SaveResult result;
    {
        std::lock_guard lock(m_lock);
        // Copied under the lock so the posted result is a stable snapshot.
        result = m_result;
    }
    // An error outranks a stop, and a stop outranks success.
    const std::string_view status = !result.Ok() ? savetexts::kFailed
                                    : result.stopped ? savetexts::kStopped
                                                     : savetexts::kSaved;
    // Status and finish go in one post, so nothing can come between them.
    m_channel->Post([events = m_events, s = FromUtf8(status), result] {
        events->OnSaveStatus(s);
        events->OnSaveFinished(result);
    });
}

} // namespace mendora
