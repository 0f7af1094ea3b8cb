// The scan of several mailboxes, on a thread of its own: the mailboxes of a store, or those a
// search of any other file finds in it. The job first finds the mailboxes (reads the store and
// its folder list, or searches the file as `scan --carve` does) and tells the page which they
// are; then it recovers them as the command line recovers a store's, several at once
// (ForEachMailbox), each by its engine into a catalogue of its own whose rows go on to the page
// with their mailbox's number. The page sees one progress position and one status line for the
// whole. A store's rows are noted as the command line notes them, and once every mailbox is done
// the job decides which deleted messages are copies of mail the store still holds; the
// mailboxes found in a file are compared with nothing, as on the command line.
#pragma once

#include "wizard/ScanSet.h"
#include "wizard/WizardJobs.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mendora {

// What a scan of several mailboxes reports besides what a scan of one does; UI thread, in order.
class ISetScanEvents : public IScanEvents {
public:
    // The mailboxes the scan reads, before any of their rows.
    virtual void OnScanMailboxes(std::shared_ptr<const CScanSet> set) = 0;
    // A mailbox that could not be read, with the reason.
    virtual void OnScanMailboxFailed(std::uint32_t mailbox, const QString& text) = 0;

protected:
    ~ISetScanEvents() = default;
};

namespace scantexts {
inline constexpr std::string_view kSearching = "Searching the file for mailboxes ...";
inline constexpr std::string_view kNoMailboxFound = "No mailbox found in the file";
} // namespace scantexts

class CSetScanJob final : public CWizardJob {
public:
    static std::shared_ptr<CSetScanJob> Start(CScanSet::Kind kind, std::string path,
                                              ISetScanEvents* events);
    ~CSetScanJob() override;

    void Join() override;
    // The mailboxes not yet begun are left out, those at work stop at their next stop point.
    void RequestStop() override;
    void Abandon() override;

private:
    class CMailboxRun;

    CSetScanJob(CScanSet::Kind kind, std::string path, ISetScanEvents* events);
    void Run();
    // Fill m_set with the store's mailboxes, or those the search finds; false when there is
    // nothing to recover (the page has been told why).
    bool FindStore();
    bool SearchFile();
    void RecoverAll();
    void DecideCopies();
    void PostStatus(const std::string& text);
    void PostPosition(int position);

    std::shared_ptr<CScanSet> m_set;
    std::shared_ptr<CCopyFinder> m_copies; // a store's, from the start of its runs
    std::shared_ptr<CUiChannel> m_channel;
    ISetScanEvents* m_events;
    CRowCourier m_rows;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock; // m_set's engines as RequestStop reaches them; m_position
    int m_position = -1;
    bool m_searched = false; // the search went through the whole file
    std::thread m_thread;
};

} // namespace mendora
