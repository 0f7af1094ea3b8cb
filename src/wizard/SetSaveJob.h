// The save of a scan of several mailboxes, on a thread of its own. Each chosen mailbox's rows go
// to its place in the tree the command line's save makes (catalogue/StoreSave.h): a store's
// folders as the mail client nested them, the mailboxes found in a file side by side. Several
// mailboxes are written at once, as the command line recovers a store's (ForEachMailbox), each
// through the same writers as the save of one mailbox. The page hears of the whole: the counts
// summed over the mailboxes, and as the progress item the folders being written. The deleted
// messages that are copies of mail the store still holds are left out unless the order keeps
// them, and the page is told how many with the command line's words.
#pragma once

#include "catalogue/Catalogue.h"
#include "catalogue/SaveWriters.h"
#include "wizard/ScanSet.h"
#include "wizard/WizardJobs.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mendora {

// What a save of several mailboxes writes. Its rows are read from the list's catalogue by the
// save's own thread, so that the user-interface thread does not copy a hundred thousand rows.
struct SetSaveOrder {
    SaveFormat format = SaveFormat::SaveAsMbox;
    std::string folder; // chosen by the user; must exist
    // By mailbox number: the folder is checked in the tree. A store's checked mailbox gets its
    // place in the tree even when no row of it is in the scope, as the command line's save gives
    // every mailbox one; a mailbox found in a file gets one only with rows. With SaveSelected, a
    // folder without a selected row is not written.
    std::vector<bool> chosen;
    SaveScope scope = SaveScope::SaveAll;
    // The catalogue's first count rows as they were in that generation, with each row's check box
    // and whether it is highlighted in the list, by arrival (see RowsInScope).
    std::shared_ptr<const CCatalogue> catalogue;
    std::uint64_t generation = 0;
    std::size_t count = 0;
    std::vector<bool> checked;
    std::vector<bool> highlighted;
    // The copies the scan found (null: none); whether they are saved as well.
    std::shared_ptr<const CCopyMarks> copies;
    bool keepCopies = false;
};

class CSetSaveJob final : public CWizardJob {
public:
    static std::shared_ptr<CSetSaveJob> Start(std::shared_ptr<const CScanSet> set, SetSaveOrder order,
                                              ISaveEvents* events);
    ~CSetSaveJob() override;

    void Join() override;
    void RequestStop() override;
    void Abandon() override;

private:
    class CMailboxSave;

    CSetSaveJob(std::shared_ptr<const CScanSet> set, SetSaveOrder order, ISaveEvents* events);
    void Run();
    // Each mailbox's rows in the scope, oldest first, but the copies left out; false when the
    // save was left first.
    bool TakeRows(std::vector<std::vector<RecoveredMessage>>& rows);
    // What became of the copies of these mailboxes, in the command line's words; empty when
    // there were none.
    std::string CopiesLine(const std::vector<std::size_t>& mailboxes) const;
    // Reports the summed counts; at most every so often unless force.
    void Report(bool force);
    void ShowWriting();

    std::shared_ptr<const CScanSet> m_set;
    SetSaveOrder m_order;
    std::vector<std::vector<RecoveredMessage>> m_rows; // by mailbox
    // By mailbox: its copies in the scope, counted by the mailbox of their originals.
    std::vector<std::map<std::size_t, std::size_t>> m_copiesIn;
    std::shared_ptr<CUiChannel> m_channel;
    ISaveEvents* m_events;
    std::atomic<bool> m_stop{false};

    std::mutex m_lock; // what follows
    SaveResult m_result;            // the counts and the outcome summed over the mailboxes
    std::vector<SaveProgress> m_counts; // each mailbox's latest
    std::set<std::size_t> m_writing;    // mailboxes being written
    std::chrono::steady_clock::time_point m_lastReport{};

    std::thread m_thread;
};

} // namespace mendora
