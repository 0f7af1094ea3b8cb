// Saving recovered messages: each row's message is copied out of the mailbox again by its
// locator (or taken as the recovery run handed it over, see CStreamingSave) and written into a
// folder the user chose: as one .eml file per message, into one new .dbx mailbox, or into one
// mbox file (MboxWriter.h).
//
// Nothing outside the chosen folder is written and no existing file is replaced: every file is
// created under a new name (a numbered " (2)", " (3)"... on a clash) without following a link
// at that name. The save runs on whatever thread calls it and reports through ISaveObserver; it
// polls the engine's save stop flag, and the request's own, before each message.
#pragma once

#include "catalogue/Catalogue.h"
#include "catalogue/RecoveredMessage.h"
#include "dbx/DbxRecovery.h"
#include "dbx/RecoveryObserver.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendora {

enum class SaveFormat { SaveAsDbx, SaveAsEml, SaveAsMbox };

enum class SaveScope { SaveSelected, SaveAll, SaveAllButDeleted, SaveAllButExisting };

// Where a save stands, sent after every message.
struct SaveProgress {
    std::size_t total = 0;    // messages the save is to write
    std::size_t done = 0;     // messages dealt with so far, written or skipped
    std::size_t written = 0;  // messages written (the "Emails" counter)
    std::size_t existing = 0; // of them, rows listed as "Existing"
    std::size_t deleted = 0;  // of them, rows listed as "Deleted"
    std::size_t skipped = 0;  // rows whose message could not be copied out again
    std::size_t present = 0;  // messages the folder held already: not written again (SaveAgain.h)
    int position = 0;         // 0..100
};

struct SaveResult {
    SaveProgress counts;
    bool stopped = false;     // the stop flag ended the save early
    bool mailboxFull = false; // some messages did not fit the .dbx format's 4 GiB and were skipped
    std::string error;        // why the save could not go on; empty when it did not fail
    std::string destination;  // the folder, or the .dbx file written
    std::vector<std::string> files; // names of the files written, inside the folder

    bool Ok() const { return error.empty(); }
};

class ISaveObserver {
public:
    virtual ~ISaveObserver() = default;
    virtual void OnSaveStarted(std::size_t /*total*/, std::string_view /*destination*/) {}
    // The subject of the message being written (the progress item).
    virtual void OnSaveItem(std::string_view /*subject*/) {}
    virtual void OnSaveStatus(std::string_view /*text*/) {}
    virtual void OnSaveProgress(const SaveProgress& /*progress*/) {}
    virtual void OnSaveFinished(const SaveResult& /*result*/) {}
};

namespace savetexts {
inline constexpr std::string_view kSaving = "Saving emails ...";
inline constexpr std::string_view kSaved = "Saving done..";
inline constexpr std::string_view kStopped = "User stopped saving";
inline constexpr std::string_view kNothingSelected = "No email is selected";
inline constexpr std::string_view kFailed = "Saving failed";
inline constexpr std::string_view kMailboxFull =
    "The mailbox reached the 4 GiB limit of its format: the rest was skipped";
} // namespace savetexts

// The rows a scope takes, in the given order. For SaveSelected: the rows whose check box is set
// (checked[i]); when none is, the highlighted rows. Flags beyond the end of a list count as off.
std::vector<RecoveredMessage> RowsInScope(const std::vector<RecoveredMessage>& rows,
                                          SaveScope scope,
                                          const std::vector<bool>& checked = {},
                                          const std::vector<bool>& highlighted = {});
// The same, as the rows' indexes in the list, ascending.
std::vector<std::size_t> IndexesInScope(const std::vector<RecoveredMessage>& rows, SaveScope scope,
                                        const std::vector<bool>& checked = {},
                                        const std::vector<bool>& highlighted = {});

// Whether a row is in the scope; never for SaveSelected, which needs the list's selection.
bool InScope(const RecoveredMessage& row, SaveScope scope);

struct SaveRequest {
    SaveFormat format = SaveFormat::SaveAsEml;
    std::string folder;                  // must exist
    // The name (without extension) of the .dbx or mbox file, and of the .dbx's folder.
    std::string mailboxName = "Recovered";
    // This save's own stop request, polled beside the engine's save stop flag; may be null.
    const std::atomic<bool>* stop = nullptr;
    // The messages as rows show them (repaired where they carry the zero-fill mark), or as stored.
    TextForm textForm = TextForm::Repaired;
    // When not empty, the rows listed as "Deleted" go into a subfolder of their own by this name,
    // made when the first of them comes: for .eml files a folder inside the folder, for a .dbx a
    // folder holding a mailbox of that name, for mbox a file of that name inside "<file>.sbd"
    // beside the mbox file, where Thunderbird looks for a folder's subfolders.
    std::string deletedFolder = {};
};

// Saves the rows' messages (all of them: apply RowsInScope first). Always returns a result;
// result.error tells when the folder could not be written or a write failed.
SaveResult SaveMessages(const CDbxRecovery& engine, const std::vector<RecoveredMessage>& rows,
                        const SaveRequest& request, ISaveObserver* observer = nullptr);

// A save that takes its rows one at a time, in the order they are to be written. SaveMessages is
// Begin, Add for each row, Finish. One thread at a time calls it.
class CSaveSession {
public:
    CSaveSession(const CDbxRecovery& engine, const SaveRequest& request,
                 ISaveObserver* observer = nullptr);
    // Finishes the save if Finish was not called.
    ~CSaveSession();
    CSaveSession(const CSaveSession&) = delete;
    CSaveSession& operator=(const CSaveSession&) = delete;

    // Opens the folder and makes the .dbx or mbox file. total: the rows to come, 0 when they are
    // not known yet. False when the save cannot start (Finish tells why).
    bool Begin(std::size_t total);
    // Writes the row's message. text: the message as the recovery run handed it over, which is
    // what the row's copy out of the mailbox gives once the run is done; null to copy it out
    // again. False once the save has stopped or failed: nothing more is written.
    // firstName, when given, is FirstEmlName(row), made beforehand.
    bool Add(const RecoveredMessage& row, const std::string* text = nullptr,
             const std::string* firstName = nullptr);
    // The name an .eml save gives the row's message when no file has it yet.
    static std::string FirstEmlName(const RecoveredMessage& row);
    // Finishes the files, reports the end and returns the result; later calls return it again.
    SaveResult Finish();

private:
    struct Target;
    void Fail(std::string text);
    bool OpenFolder(Target& t, int parent, const std::string& path);
    bool CreateFile(Target& t, const std::string& stem, std::string_view extension);
    Target* DeletedTarget();
    bool BeginRow(const RecoveredMessage& row);
    enum class Placed { Written, AlreadyThere, Skipped };
    void Count(const RecoveredMessage& row, Placed placed, Target& into);
    const std::string* CopyOut(const RecoveredMessage& row, const std::string* text);
    bool WriteNewFile(Target& t, const std::string& name, const std::optional<std::int64_t>& time,
                      std::string_view text, bool& clash);
    // present: not written, because a file the folder held before holds the same bytes.
    bool PlaceEml(Target& t, const RecoveredMessage& row, const std::string* firstName,
                  std::string_view text, bool& present);
    void FinishTarget(Target& t);

    const CDbxRecovery& m_engine;
    SaveRequest m_request;
    ISaveObserver* m_observer;
    SaveResult m_result;
    std::unique_ptr<CDbxRecovery::CCopyContext> m_copy; // the save's reads of the mailbox
    std::string m_text;                                 // the message being written
    std::unique_ptr<Target> m_main;
    std::unique_ptr<Target> m_deleted;
    bool m_started = false;
    bool m_finished = false;
};

// A save made while the recovery run goes on: each row is written as soon as the catalogue has
// taken it in, instead of after the run. Give it to CCatalogueSink as its commit listener, call
// Begin before the run and Finish once the sink is done. The rows (those of the scope), their
// order (the order they arrive, oldest first, as a save of the finished catalogue writes them),
// their names and their bytes are those SaveMessages writes for the finished catalogue's rows.
// SaveSelected takes no row: nothing is selected while the run goes on.
class CStreamingSave : public ICommitListener {
public:
    CStreamingSave(const CDbxRecovery& engine, const SaveRequest& request, SaveScope scope,
                   ISaveObserver* observer = nullptr);

    bool Begin();
    // The first file name of a row's .eml file, on the parser's thread.
    std::string Prepare(const RecoveredMessage& row) const override;
    void OnCommitted(const RecoveredMessage& row, const ExtractedMessage& message,
                     std::string prepared) override;
    // The row's message is copied out of the mailbox again once the run is done, and so is
    // every row after it, to keep their order.
    void CopyOutLater(const RecoveredMessage& row);
    // Writes the rows held back until the run was done, then finishes the save.
    SaveResult Finish();

private:
    SaveScope m_scope;
    SaveFormat m_format;
    CSaveSession m_session;
    bool m_holding = false;
    std::vector<RecoveredMessage> m_held;
};

// A file name that every desktop file system takes, at most maxBytes bytes of UTF-8 including
// the extension (which must be safe itself, such as ".eml"): no path separators, reserved
// characters, control bytes or malformed UTF-8, no reserved device name, no leading or trailing
// dot or space. number > 1 adds " (number)" before the extension. An empty stem becomes
// "message".
std::string SafeFileName(std::string_view stem, std::string_view extension,
                         unsigned number = 1, std::size_t maxBytes = 150);

// The name of an mbox file: SafeFileName without an extension, with room left for the ".sbd"
// of its subfolders, and never one that Thunderbird takes for its own files (".msf", ".sbd").
std::string MboxFileName(std::string_view stem, unsigned number = 1);

// The stem of a saved message's file name: date (UTC), sender and subject.
std::string MessageFileStem(const RecoveredMessage& row);

// The first mailbox of an address list such as "Anna Berg <anna@example.net>, ben@example.org":
// its display name (unquoted) and its address.
struct MailAddress {
    std::string name;
    std::string address;
};
MailAddress FirstAddress(std::string_view list);

} // namespace mendora
