/*
 * Runs the scan and save commands over a whole store of .dbx mailboxes. Both commands read the
 * store and check that each mailbox can be opened. Then ForEachStoreMailbox runs one CDbxRecovery
 * engine per mailbox, each with a bar on a shared CProgressBoard and a job slot. A SIGINT handler
 * reaches the running engines through g_running, which is indexed by slot, and stops them. Once
 * every mailbox is recovered, CCopyFinder decides which deleted messages are copies of mail held
 * elsewhere. ScanStore then prints a text table or JSON, while SaveStore writes the messages,
 * finishing the held-back deleted ones in a second threaded pass when copies are left out, and
 * then prints a report per mailbox.
 */
#include "cli/StoreCommands.h"

#include "catalogue/Catalogue.h"
#include "catalogue/MailboxRuns.h"
#include "catalogue/Copies.h"
#include "catalogue/SaveWithoutCopies.h"
#include "catalogue/StoreCopies.h"
#include "catalogue/Store.h"
#include "catalogue/StoreSave.h"
#include "cli/JsonWriter.h"
#include "cli/MailboxCheck.h"
#include "cli/ProgressBoard.h"
#include "dbx/DbxRecovery.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace mendora::cli {

namespace {

// The engines at work, for the interrupt: each is stopped at its next polling point, and no
// mailbox starts after it.
std::array<std::atomic<CDbxRecovery*>, kMaxMailboxJobs> g_running{};
// It is also handed to ForEachMailbox so that no mailbox starts after an interrupt, and it is
// cleared at the start of each ForEachStoreMailbox.
std::atomic<bool> g_interrupted{false};

extern "C" void OnStoreInterrupt(int)
{
    // Set first, so that a Recover whose engine is not yet registered sees the flag and aborts by
    // itself.
    g_interrupted.store(true);
    for (std::atomic<CDbxRecovery*>& slot : g_running)
        if (CDbxRecovery* e = slot.load()) {
            // Both requests are made because a slot may hold an engine that is saving, since
            // SaveStore registers engines for its save steps too.
            e->RequestAbort();
            e->RequestSaveStop();
        }
}

// What became of one mailbox.
struct MailboxOutcome {
    // Stays false for a mailbox the interrupt kept from running, and the reports show such a
    // mailbox as aborted.
    bool started = false;
    bool openFailed = false;
    std::string status;
    CCatalogue catalogue;
    SaveResult save;
    // Tells SaveStore's report that save holds a result.
    bool saved = false;
};

// Runs work(i, bar, slot) for every mailbox of the store as ForEachMailbox does, each with a
// bar on the board, until the interrupt.
void ForEachStoreMailbox(const Store& store, CProgressBoard& board,
                         const std::function<void(std::size_t, std::size_t, unsigned)>& work)
{
    std::vector<std::uint64_t> sizes;
    for (const StoreMailbox& m : store.mailboxes)
        sizes.push_back(m.size);
    // Cleared so that an interrupt left over from an earlier command does not stop this one.
    g_interrupted.store(false);
    std::signal(SIGINT, OnStoreInterrupt);
    mendora::ForEachMailbox(sizes, &g_interrupted, [&](std::size_t i, unsigned slot) {
        const StoreMailbox& m = store.mailboxes[i];
        const std::size_t bar = board.Start(m.file, m.size);
        work(i, bar, slot);
        // Done also runs when work returns early for an unreadable mailbox, so the overall count
        // can reach the total.
        board.Done(bar);
    });
    // Restores the default action so that a later interrupt ends the process.
    std::signal(SIGINT, SIG_DFL);
    board.End();
}

// One recovery run of a mailbox on the calling thread, its rows into the outcome's catalogue.
void Recover(CDbxRecovery& engine, const StoreMailbox& mailbox, CProgressBoard& board,
             std::size_t bar, unsigned slot, MailboxOutcome& outcome, ICommitListener* listener)
{
    CBarObserver observer(board, bar);
    // Registered before the check below: an interrupt after this store reaches the engine through
    // its slot, and one that came before is caught by the check.
    g_running[slot].store(&engine);
    if (g_interrupted.load()) // an interrupt just before this engine was reachable
        engine.RequestAbort();
    {
        // The sink gets its own scope so that it is destroyed before the slot is cleared and the
        // outcome is read.
        CCatalogueSink sink(outcome.catalogue, 0, listener);
        engine.Run(mailbox.path, observer, sink);
    }
    // Cleared so that the handler never calls an engine after its run, since the caller may free
    // or reuse it.
    g_running[slot].store(nullptr);
    outcome.started = true;
    outcome.openFailed = observer.OpenFailed();
    outcome.status = observer.Status();
}

std::uint64_t TotalBytes(const Store& store)
{
    std::uint64_t total = 0;
    for (const StoreMailbox& m : store.mailboxes)
        total += m.size;
    return total;
}

std::pair<std::size_t, std::size_t> Counts(const CCatalogue& catalogue)
{
    std::size_t existing = 0, deleted = 0;
    catalogue.ForEachRow([&](const RecoveredMessage& r) {
        // Every status other than Deleted counts as existing.
        ++(r.status == MessageStatus::Deleted ? deleted : existing);
    });
    return {existing, deleted};
}

bool OpenStore(const std::string& folder, Store& store)
{
    std::string error;
    if (!ReadStore(folder, store, error)) {
        std::cerr << error << "\n";
        return false;
    }
    if (store.mailboxes.empty()) {
        std::cerr << "No .dbx mailbox in " << folder << "\n";
        return false;
    }
    return true;
}

// Says for each mailbox, in the store's order, when it cannot be opened or does not start like a
// mailbox; marks the outcome of each that cannot be opened, and returns which can.
std::vector<bool> CheckMailboxes(const Store& store, std::vector<MailboxOutcome>& outcomes)
{
    std::vector<bool> readable(store.mailboxes.size());
    for (std::size_t i = 0; i < store.mailboxes.size(); ++i) {
        readable[i] = CheckMailbox(store.mailboxes[i].path, "scanning");
        if (!readable[i]) {
            // Marked started so that the reports show the open failure text rather than the abort
            // text.
            outcomes[i].started = true;
            outcomes[i].openFailed = true;
            outcomes[i].status = std::string(texts::kUnableToOpen);
        }
    }
    return readable;
}

std::string RightAligned(const std::string& text, std::size_t width)
{
    // A text longer than the width is returned whole, not cut.
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

std::vector<std::string> MailboxPaths(const Store& store)
{
    std::vector<std::string> paths;
    for (const StoreMailbox& m : store.mailboxes)
        paths.push_back(m.path);
    return paths;
}

std::string FolderListLine(const Store& store)
{
    if (!store.hasFolderList)
        return "none: every mailbox under its file name";
    const std::string state(FolderListStateText(store.folderList));
    if (store.folderList == FolderListState::Read)
        return state;
    return state + ": the mailboxes it does not name under their file names";
}

} // namespace

int ScanStore(const std::string& folder, bool json, TextForm form)
{
    Store store;
    if (!OpenStore(folder, store))
        return 1;
    std::vector<MailboxOutcome> outcomes(store.mailboxes.size());
    const std::vector<bool> readable = CheckMailboxes(store, outcomes);
    // The board draws only when standard error is a terminal.
    CProgressBoard board(::isatty(STDERR_FILENO) == 1, store.mailboxes.size(), TotalBytes(store));
    // The deleted messages that are copies of mail the store still holds; a text as stored holds
    // the client's pointer words as bytes, so it is compared with nothing.
    CCopyFinder copies(MailboxPaths(store));
    ForEachStoreMailbox(store, board, [&](std::size_t i, std::size_t bar, unsigned slot) {
        if (!readable[i])
            return;
        CDbxRecovery engine;
        engine.SetTextForm(form);
        CCopyNotes notes(copies, i);
        // Rows are noted for copy finding only with the Repaired text form, and with any other
        // form no listener is passed.
        Recover(engine, store.mailboxes[i], board, bar, slot, outcomes[i],
                form == TextForm::Repaired ? &notes : nullptr);
    });
    // This has to follow the loop, because copies across mailboxes can be decided only after every
    // mailbox has been noted.
    copies.Decide();
    std::map<std::size_t, std::size_t> copiesByOrigin;

    int status = 0;
    std::string out;
    // Writes the buffered text and empties it, so a long JSON listing goes out in pieces rather
    // than whole.
    const auto flush = [&] {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    };
    if (json) {
        out = "{\"store\": " + JsonString(folder) +
              ", \"folder_list\": " + JsonString(store.hasFolderList ? FolderListStateText(store.folderList) : "none") +
              ", \"mailboxes\": [";
    } else {
        out = "Store           :  " + folder + "\nFolder list     :  " + FolderListLine(store) + "\n\n" +
              FitColumn("File", 24) + "  " + FitColumn("Folder", 40) + "  Existing   Deleted\n";
    }
    for (std::size_t i = 0; i < store.mailboxes.size(); ++i) {
        const StoreMailbox& m = store.mailboxes[i];
        MailboxOutcome& o = outcomes[i];
        // A mailbox that never started was skipped by the interrupt, so it is reported as aborted
        // and sets the exit status to 1.
        if (!o.started)
            o.status = std::string(texts::kUserAborted);
        if (o.openFailed || !o.started)
            status = 1;
        const auto [existing, deleted] = Counts(o.catalogue);
        if (json) {
            out += i ? ",\n  " : "\n  ";
            out += "{\"file\": " + JsonString(m.file) + ", \"folder\": [";
            const std::vector<std::string> names = FolderNames(store, m.folder);
            for (std::size_t k = 0; k < names.size(); ++k)
                out += (k ? ", " : "") + JsonString(names[k]);
            out += "], \"named\": " + std::string(m.named ? "true" : "false") +
                   ", \"status\": " + JsonString(o.status) + ", \"existing\": " +
                   std::to_string(existing) + ", \"deleted\": " + std::to_string(deleted) + ", \"rows\": [";
            bool first = true;
            const std::size_t rows = o.catalogue.RowCount();
            std::size_t k = 0;
            o.catalogue.ForEachRow([&](const RecoveredMessage& r) {
                out += first ? "\n    " : ",\n    ";
                first = false;
                // k counts rows in the order ForEachRow yields them, and ArrivalOfRow turns k with
                // the row count into the number CopyOf is keyed by.
                const std::optional<CopyOrigin> origin = copies.CopyOf(i, ArrivalOfRow(rows, k++));
                out += origin ? WithCopyOf(RowJson(r), store.mailboxes[origin->mailbox].file, origin->firstBlock)
                              : RowJson(r);
                // Flushing past about 60000 bytes bounds the size of the buffer.
                if (out.size() > 60000)
                    flush();
            });
            out += first ? "]}" : "\n  ]}";
        } else {
            std::string line = FitColumn(m.file, 24) + "  " +
                               FitColumn(FolderPath(store, m.folder) + (m.named ? "" : " (no folder)"), 40) +
                               "  " + RightAligned(std::to_string(existing), 8) + "  " +
                               RightAligned(std::to_string(deleted), 8);
            if (o.openFailed || !o.started)
                line += "  " + o.status;
            if (const std::size_t n = copies.CopiesIn(i).size(); n > 0)
                line += "  (" + std::to_string(n) + (n == 1 ? " copy)" : " copies)");
            out += line + "\n";
        }
        // Copies are tallied per origin mailbox for both forms, but only the text form prints the
        // summary.
        for (const auto& [arrival, origin] : copies.CopiesIn(i))
            ++copiesByOrigin[origin.mailbox];
    }
    if (!json && !copiesByOrigin.empty()) {
        out += "\n";
        out += StoreCopiesText(store, copiesByOrigin);
        out += "\n";
    }
    if (json) {
        out += store.mailboxes.empty() ? "], \"other_files\": [" : "\n], \"other_files\": [";
        for (std::size_t k = 0; k < store.otherFiles.size(); ++k)
            out += (k ? ", " : "") + JsonString(store.otherFiles[k]);
        out += "]}\n";
    }
    flush();
    std::fflush(stdout);
    // The status is 1 when any mailbox could not be opened or was not started.
    return status;
}

int SaveStore(const std::string& folder, SaveFormat format, SaveScope scope,
              const std::string& dir, TextForm form, bool keepCopies)
{
    Store store;
    if (!OpenStore(folder, store))
        return 1;
    // A directory that already exists is accepted, and the 0777 is narrowed by the process umask.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::cerr << "Cannot write to " << dir << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    // Only the mailboxes that can be read get a place in the tree.
    std::vector<MailboxOutcome> outcomes(store.mailboxes.size());
    const std::vector<bool> readable = CheckMailboxes(store, outcomes);
    CStoreSavePlan plan;
    std::string error;
    if (!plan.Make(store, readable, format, dir, error)) {
        std::cerr << error << "\n";
        return 1;
    }

    CProgressBoard board(::isatty(STDERR_FILENO) == 1, store.mailboxes.size(), TotalBytes(store));
    // The deleted messages that are copies of mail the store still holds are known once every
    // mailbox is recovered: until then a mailbox's deleted messages wait, its other rows are
    // written as they come, and its engine is kept for them.
    const bool findCopies = form == TextForm::Repaired;
    // Copies are left out only when they are looked for and keepCopies is not set.
    const bool leaveCopiesOut = findCopies && !keepCopies;
    CCopyFinder copies(MailboxPaths(store));
    // An engine outlives the first pass only for a mailbox whose deleted messages wait in waiting,
    // and every other engine is reset once its mailbox is saved.
    std::vector<std::unique_ptr<CDbxRecovery>> engines(store.mailboxes.size());
    std::vector<std::unique_ptr<CSaveWithoutCopies>> waiting(store.mailboxes.size());
    ForEachStoreMailbox(store, board, [&](std::size_t i, std::size_t bar, unsigned slot) {
        if (!readable[i])
            return;
        const StoreMailbox& m = store.mailboxes[i];
        MailboxOutcome& o = outcomes[i];
        engines[i] = std::make_unique<CDbxRecovery>();
        CDbxRecovery& engine = *engines[i];
        engine.SetTextForm(form);
        const SaveRequest request = plan.Request(i, form);
        // The messages are written while the run goes on; nothing is made for a mailbox that
        // cannot be opened.
        if (engine.OpenSource(m.path) && leaveCopiesOut) {
            waiting[i] = std::make_unique<CSaveWithoutCopies>(engine, request, scope, o.catalogue, copies, i);
            CCopyNotes notes(copies, i, waiting[i].get());
            if (waiting[i]->Begin())
                Recover(engine, m, board, bar, slot, o, &notes);
            else
                o.started = true; // Finish says why nothing was written
            // engines[i] and waiting[i] stay alive for the second pass.
            return;
        }
        if (engine.IsSourceOpen()) {
            CStreamingSave save(engine, request, scope);
            CCopyNotes notes(copies, i, &save);
            if (save.Begin())
                Recover(engine, m, board, bar, slot, o, findCopies ? static_cast<ICommitListener*>(&notes) : &save);
            else
                o.started = true; // Finish says why nothing was written
            o.save = save.Finish();
            o.saved = true;
            // Freed now, because a streamed mailbox has nothing left for the second pass.
            engines[i].reset();
            return;
        }
        Recover(engine, m, board, bar, slot, o, nullptr);
        // Nothing is saved for a mailbox that failed to open or was interrupted, so saved stays
        // false and the report says why.
        if (o.openFailed || g_interrupted.load())
            return;
        std::vector<RecoveredMessage> rows = o.catalogue.Rows();
        std::reverse(rows.begin(), rows.end()); // oldest first, as the mailbox holds them
        board.Status(bar, savetexts::kSaving);
        // Registered again so that an interrupt during the save reaches RequestSaveStop.
        g_running[slot].store(&engine);
        o.save = SaveMessages(engine, RowsInScope(rows, scope), request);
        g_running[slot].store(nullptr);
        o.saved = true;
        engines[i].reset();
    });

    // Then the deleted messages that waited, but the copies, a mailbox per job.
    copies.Decide();
    std::map<std::size_t, std::size_t> copiesByOrigin;
    if (leaveCopiesOut) {
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        const auto job = [&](unsigned slot) {
            // Each job claims the next index atomically until all are taken, so each waiting
            // mailbox is finished by exactly one thread.
            for (std::size_t i; (i = next.fetch_add(1)) < waiting.size();) {
                if (!waiting[i])
                    continue;
                g_running[slot].store(engines[i].get());
                SaveResult result = waiting[i]->Finish();
                g_running[slot].store(nullptr);
                // The lock guards outcomes and copiesByOrigin, which every job writes, while
                // Finish itself runs outside it.
                std::lock_guard lock(mutex);
                outcomes[i].save = std::move(result);
                // saved follows started as it was set in the first pass.
                outcomes[i].saved = outcomes[i].started;
                for (const auto& [origin, count] : waiting[i]->LeftOut())
                    copiesByOrigin[origin] += count;
                waiting[i].reset();
                engines[i].reset();
            }
        };
        std::signal(SIGINT, OnStoreInterrupt);
        std::vector<std::thread> threads;
        // Job 0 runs on this thread, so the threads start at slot 1. With 4 jobs and 10 mailboxes,
        // 3 threads are started.
        for (unsigned j = 1; j < std::min<unsigned>(MailboxJobs(), static_cast<unsigned>(waiting.size())); ++j)
            threads.emplace_back(job, j);
        job(0);
        for (std::thread& t : threads)
            t.join();
        std::signal(SIGINT, SIG_DFL);
    } else if (findCopies && scope != SaveScope::SaveAllButDeleted) {
        for (std::size_t i = 0; i < store.mailboxes.size(); ++i)
            for (const auto& [arrival, origin] : copies.CopiesIn(i))
                ++copiesByOrigin[origin.mailbox];
    }

    int status = 0;
    std::string out = "Store           :  " + folder + "\nFolder list     :  " + FolderListLine(store) + "\n";
    for (std::size_t i = 0; i < store.mailboxes.size(); ++i) {
        const StoreMailbox& m = store.mailboxes[i];
        const MailboxOutcome& o = outcomes[i];
        const SaveProgress& c = o.save.counts;
        out += "\nMailbox         :  " + m.path + "\nFolder          :  " + FolderPath(store, m.folder) +
               (m.named ? "" : " (no folder)") + "\n";
        // For a mailbox that was not started, failed to open or was not saved, the report gives
        // the open failure text or else the abort text, and the exit status becomes 1.
        if (!o.started || o.openFailed || !o.saved) {
            out += std::string(o.openFailed ? o.status : std::string(texts::kUserAborted)) + "\n";
            status = 1;
            continue;
        }
        out += std::string(CCatalogue::kCounterPrefix) + std::to_string(c.written) + "\n" +
               "Existing        :  " + std::to_string(c.existing) + "\n" +
               "Deleted         :  " + std::to_string(c.deleted) + "\n" +
               "Skipped         :  " + std::to_string(c.skipped) + "\n" +
               "Saved to        :  " + o.save.destination + "\n";
        if (c.present > 0)
            out += "Already saved   :  " + std::to_string(c.present) + "\n";
        if (o.save.mailboxFull)
            out += std::string(savetexts::kMailboxFull) + "\n";
        if (o.save.stopped)
            out += std::string(savetexts::kStopped) + "\n";
        // A save error goes into the report and also to standard error.
        if (!o.save.Ok()) {
            out += o.save.error + "\n";
            std::cerr << o.save.error << "\n";
            status = 1;
        }
    }
    if (!copiesByOrigin.empty()) {
        out += "\n";
        out += StoreCopiesText(store, copiesByOrigin);
        out += leaveCopiesOut ? "; not saved again\n" : "; saved as well\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return status;
}

} // namespace mendora::cli
