/*
 * Runs one piece of work per mailbox on several threads and folds each run's progress into a
 * single percentage weighted by bytes. ForEachMailbox hands out mailboxes largest first through a
 * shared atomic counter, and the calling thread works too as slot 0. CMailboxesProgress keeps one
 * Run per Start call under a mutex: Position and Status move its phase forward, Done adds its
 * bytes to the finished total, and Overall blends both.
 */
#include "catalogue/MailboxRuns.h"

#include "dbx/RecoveryObserver.h"

#include <algorithm>
#include <thread>

namespace mendora {

unsigned MailboxJobs()
{
    // hardware_concurrency may report 0, which the clamp turns into 1; eight processors give 4.
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxMailboxJobs);
}

void ForEachMailbox(const std::vector<std::uint64_t>& sizes, const std::atomic<bool>* stop,
                    const std::function<void(std::size_t index, unsigned slot)>& work)
{
    std::vector<std::size_t> order(sizes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Largest first, with equal sizes kept in index order: sizes {10, 30, 10} give order {1, 0,
    // 2}.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    std::atomic<std::size_t> next{0};
    const auto job = [&](unsigned slot) {
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            // Stop is checked only before taking a mailbox, so calls already running finish.
            if (k >= order.size() || (stop && stop->load()))
                return;
            work(order[k], slot);
        }
    };
    // At least 1, so with no mailboxes job(0) still runs and returns at once.
    const unsigned jobs =
        std::min<unsigned>(MailboxJobs(), static_cast<unsigned>(std::max<std::size_t>(1, order.size())));
    std::vector<std::thread> threads;
    for (unsigned j = 1; j < jobs; ++j)
        threads.emplace_back(job, j);
    job(0);
    for (std::thread& t : threads)
        t.join();
}

// ---------------------------------------------------------------------------------------------
// CMailboxesProgress

CMailboxesProgress::CMailboxesProgress(std::uint64_t totalBytes) : m_totalBytes(totalBytes) {}

std::size_t CMailboxesProgress::Start(std::uint64_t bytes)
{
    std::lock_guard lock(m_mutex);
    Run run;
    run.bytes = bytes;
    m_runs.push_back(run);
    return m_runs.size() - 1;
}

void CMailboxesProgress::Position(std::size_t run, int position)
{
    std::lock_guard lock(m_mutex);
    Run& r = m_runs.at(run);
    // Phase stops at 2 here; only Status sets 3.
    if (position < r.position && r.phase < 2)
        ++r.phase;
    r.position = position;
}

void CMailboxesProgress::Status(std::size_t run, std::string_view status)
{
    std::lock_guard lock(m_mutex);
    if (status == texts::kRecoveryDone || status == texts::kRepairingDone)
        m_runs.at(run).phase = 3;
}

void CMailboxesProgress::Done(std::size_t run)
{
    std::lock_guard lock(m_mutex);
    Run& r = m_runs.at(run);
    // A second Done for the same run adds nothing.
    if (!r.active)
        return;
    r.active = false;
    m_doneBytes += r.bytes;
}

int CMailboxesProgress::Overall()
{
    std::lock_guard lock(m_mutex);
    double doneBytes = static_cast<double>(m_doneBytes);
    for (const Run& r : m_runs) {
        if (!r.active)
            continue;
        const double fraction =
            r.phase >= 3 ? 1.0 : (r.phase + std::clamp(r.position, 0, 100) / 100.0) / 3.0;
        doneBytes += fraction * static_cast<double>(r.bytes);
    }
    if (m_totalBytes > 0)
        m_overall = std::max(m_overall, static_cast<int>(doneBytes * 100 / static_cast<double>(m_totalBytes)));
    return m_overall;
}

} // namespace mendora
