// Several mailboxes worked on at once: the folders of a store, the mailboxes a search of a disk
// image found. Each mailbox has a thread to itself, one per processor and at most four at once,
// the largest first so that no large one is left alone at the end. One progress position tells
// how far the whole has come, each mailbox weighing by its size. The command line and the
// desktop program recover and save stores through these, so both run them alike.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace mendora {

inline constexpr unsigned kMaxMailboxJobs = 4;

// How many mailboxes are worked on at once: one per processor, at most kMaxMailboxJobs.
unsigned MailboxJobs();

// Calls work(i, slot) once for every i < sizes.size() (sizes[i]: the bytes of mailbox i), on
// MailboxJobs() threads at most, the calling thread being one of them; slot (below MailboxJobs())
// names the thread, so that what a thread holds while it works can be kept per slot. Once stop
// (when given) is raised no further mailbox starts. Returns when every call has returned.
void ForEachMailbox(const std::vector<std::uint64_t>& sizes, const std::atomic<bool>* stop,
                    const std::function<void(std::size_t index, unsigned slot)>& work);

// How far the runs of several mailboxes have come, from the positions and status texts each
// run reports (see IRecoveryObserver). Any thread.
class CMailboxesProgress {
public:
    // totalBytes: the size of every mailbox to do.
    explicit CMailboxesProgress(std::uint64_t totalBytes);

    // A mailbox whose run starts; returns its number here.
    std::size_t Start(std::uint64_t bytes);
    // Each phase of a run starts its position from 0 again. The positions come straight from
    // the run, its status texts only once the rows before them are in, so a fall of the position
    // is what tells that the next phase began; the texts of the end say that it is done.
    void Position(std::size_t run, int position);
    void Status(std::size_t run, std::string_view status);
    // The mailbox is done: it counts whole from now on.
    void Done(std::size_t run);
    // 0..100 over every mailbox, never back, whatever the estimate of a phase says.
    int Overall();

private:
    struct Run {
        std::uint64_t bytes = 0;
        int position = 0;
        int phase = 0; // 0..3: phases of the run passed
        bool active = true;
    };

    std::mutex m_mutex;
    std::uint64_t m_totalBytes;
    std::uint64_t m_doneBytes = 0;
    int m_overall = 0;
    std::vector<Run> m_runs;
};

} // namespace mendora
