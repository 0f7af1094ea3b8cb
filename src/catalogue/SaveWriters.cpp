#include "catalogue/SaveWriters.h"

#include "catalogue/MboxWriter.h"
#include "catalogue/SaveAgain.h"
#include "catalogue/SaveText.h"

#include "dbx/DbxRecovery.h"
#include "dbx/DbxWriter.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace mendora {

using savetext::EqualNoCase;
using savetext::Trim;

namespace {

constexpr unsigned kMaxNumber = 1000000; // clash numbers tried before giving up

std::string ErrnoText(int e)
{
    return std::strerror(e);
}

// Closes a descriptor when it goes out of scope.
class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() { Reset(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes now; false (errno set) when the close reported an error.
    bool Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// The unfolded value of the first header field called name; empty when there is none.
std::string HeaderField(std::string_view text, std::string_view name)
{
    std::string value;
    bool inField = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t eol = text.find('\n', at);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(at, eol - at);
        at = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break; // end of the header
        if (line.front() == ' ' || line.front() == '\t') {
            if (inField)
                value += line;
            continue;
        }
        if (inField)
            break;
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualNoCase(Trim(line.substr(0, colon)), name)) {
            inField = true;
            value = line.substr(colon + 1);
        }
    }
    return Trim(value);
}

std::optional<std::int64_t> NowUtc()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace

// One place the save writes into: the chosen folder, or the subfolder of a store's save that
// takes the deleted messages. It is the folder itself for .eml files, and one file in it for a
// .dbx or an mbox.
struct CSaveSession::Target {
    std::string folder; // path of the folder, for the destination and for messages
    CFd dir;
    std::string name; // the .dbx or mbox file made in it
    std::unique_ptr<CDbxWriter> dbx;
    std::unique_ptr<CMboxWriter> mbox;
    std::string prefix; // of the names in SaveResult::files: the subfolder's path inside the folder
    std::unordered_map<std::string, unsigned> nextNumber; // .eml: per stem, the next number to try
    std::unordered_set<std::string> before; // .eml: what the folder held when the save opened it
    std::vector<std::string> taken;         // .dbx, mbox: the names found taken before the file's
    SaveProgress counts;                    // of the messages written into it
};

CSaveSession::CSaveSession(const CDbxRecovery& engine, const SaveRequest& request,
                           ISaveObserver* observer)
    : m_engine(engine), m_request(request), m_observer(observer),
      m_copy(std::make_unique<CDbxRecovery::CCopyContext>())
{
}

CSaveSession::~CSaveSession()
{
    if (!m_finished)
        Finish();
}

void CSaveSession::Fail(std::string text)
{
    if (m_result.error.empty())
        m_result.error = std::move(text);
}

bool CSaveSession::OpenFolder(Target& t, int parent, const std::string& path)
{
    t.folder = path;
    if (path.empty()) {
        Fail("No folder to save into");
        return false;
    }
    t.dir.Reset(::openat(parent, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                                                  (parent == AT_FDCWD ? 0 : O_NOFOLLOW)));
    if (t.dir.Get() < 0 || ::faccessat(t.dir.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        Fail("Cannot write to " + path + ": " + ErrnoText(errno));
        return false;
    }
    if (m_request.format == SaveFormat::SaveAsEml)
        t.before = EntriesOf(t.dir.Get());
    return true;
}

bool CSaveSession::CreateFile(Target& t, const std::string& stem, std::string_view extension)
{
    CFd fd;
    for (unsigned n = 1; n < kMaxNumber && fd.Get() < 0; ++n) {
        t.name = extension.empty() ? MboxFileName(stem, n) : SafeFileName(stem, extension, n);
        fd.Reset(::openat(t.dir.Get(), t.name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Get() < 0 && errno == EEXIST)
            t.taken.push_back(t.name);
        if (fd.Get() < 0 && errno != EEXIST) {
            Fail("Cannot create " + t.name + " in " + t.folder + ": " + ErrnoText(errno));
            return false;
        }
    }
    if (fd.Get() < 0) {
        Fail("No free file name for " + stem + " in " + t.folder);
        return false;
    }
    if (extension.empty())
        t.mbox = std::make_unique<CMboxWriter>(fd.Release());
    else
        t.dbx = std::make_unique<CDbxWriter>(fd.Release(), stem);
    return true;
}

bool CSaveSession::Begin(std::size_t total)
{
    m_result.counts.total = total;
    m_main = std::make_unique<Target>();
    m_result.destination = m_request.folder;
    if (!OpenFolder(*m_main, AT_FDCWD, m_request.folder))
        return false;
    if (m_observer)
        m_observer->OnSaveStatus(savetexts::kSaving);
    if (m_request.format != SaveFormat::SaveAsEml) {
        const bool dbx = m_request.format == SaveFormat::SaveAsDbx;
        if (!CreateFile(*m_main, m_request.mailboxName, dbx ? ".dbx" : ""))
            return false;
        std::string dest = m_request.folder;
        if (!dest.empty() && dest.back() != '/')
            dest += '/';
        m_result.destination = dest + m_main->name;
    }
    if (m_observer)
        m_observer->OnSaveStarted(total, m_result.destination);
    m_started = true;
    return true;
}

// The subfolder of the deleted messages, made when the first of them comes.
CSaveSession::Target* CSaveSession::DeletedTarget()
{
    if (m_deleted)
        return m_deleted.get();
    auto t = std::make_unique<Target>();
    Target& main = *m_main;
    std::string sub;
    if (m_request.format == SaveFormat::SaveAsMbox) {
        // Thunderbird keeps a folder's subfolders in "<file>.sbd" beside its file: that of the
        // folder's own name, where a save into a folder that holds it already finds its own.
        sub = MboxFileName(m_request.mailboxName) + ".sbd";
        if (::mkdirat(main.dir.Get(), sub.c_str(), 0700) != 0 && errno != EEXIST) {
            Fail("Cannot create " + sub + " in " + main.folder + ": " + ErrnoText(errno));
            return nullptr;
        }
    } else {
        unsigned n = 1;
        for (; n < kMaxNumber; ++n) {
            sub = SafeFileName(m_request.deletedFolder, "", n);
            if (::mkdirat(main.dir.Get(), sub.c_str(), 0700) == 0 || IsFolderAt(main.dir.Get(), sub))
                break;
            if (errno != EEXIST) {
                Fail("Cannot create " + sub + " in " + main.folder + ": " + ErrnoText(errno));
                return nullptr;
            }
        }
        if (n == kMaxNumber) {
            Fail("No free folder name for " + m_request.deletedFolder + " in " + main.folder);
            return nullptr;
        }
    }
    if (!OpenFolder(*t, main.dir.Get(), sub))
        return nullptr;
    t->folder = main.folder + "/" + sub;
    t->prefix = sub + "/";
    if (m_request.format == SaveFormat::SaveAsDbx && !CreateFile(*t, m_request.deletedFolder, ".dbx"))
        return nullptr;
    if (m_request.format == SaveFormat::SaveAsMbox && !CreateFile(*t, m_request.deletedFolder, ""))
        return nullptr;
    m_deleted = std::move(t);
    return m_deleted.get();
}

// Before each message: false when the save was asked to stop, else reports the message.
bool CSaveSession::BeginRow(const RecoveredMessage& row)
{
    if (m_engine.SaveStopRequested() || (m_request.stop && m_request.stop->load())) {
        m_result.stopped = true;
        return false;
    }
    if (m_observer)
        m_observer->OnSaveItem(row.subject);
    return true;
}

void CSaveSession::Count(const RecoveredMessage& row, Placed placed, Target& into)
{
    SaveProgress& c = m_result.counts;
    ++c.done;
    if (placed == Placed::Written) {
        for (SaveProgress* p : {&c, &into.counts}) {
            ++p->written;
            ++(row.status == MessageStatus::Deleted ? p->deleted : p->existing);
        }
    } else if (placed == Placed::AlreadyThere) {
        ++c.present;
    } else {
        ++c.skipped;
    }
    c.position = c.total ? static_cast<int>(std::min(c.done, c.total) * 100 / c.total) : 0;
    if (m_observer)
        m_observer->OnSaveProgress(c);
}

bool CSaveSession::WriteNewFile(Target& t, const std::string& name,
                                const std::optional<std::int64_t>& time, std::string_view text,
                                bool& clash)
{
    clash = false;
    CFd out(::openat(t.dir.Get(), name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.Get() < 0) {
        if (errno == EEXIST) {
            clash = true;
            return false;
        }
        Fail("Cannot create " + name + " in " + t.folder + ": " + ErrnoText(errno));
        return false;
    }
    bool ok = true;
    int savedErrno = 0;
    for (std::size_t off = 0; off < text.size();) {
        const ssize_t w = ::write(out.Get(), text.data() + off, text.size() - off);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            savedErrno = w < 0 ? errno : EIO;
            ok = false;
            break;
        }
        off += static_cast<std::size_t>(w);
    }
    if (ok && time) {
        const timespec times[2] = {{static_cast<time_t>(*time), 0}, {static_cast<time_t>(*time), 0}};
        ::futimens(out.Get(), times); // a file system without file times still gets the message
    }
    if (!out.Close() && ok) {
        savedErrno = errno;
        ok = false;
    }
    if (!ok) {
        Fail("Cannot write " + name + " in " + t.folder + ": " + ErrnoText(savedErrno));
        ::unlinkat(t.dir.Get(), name.c_str(), 0); // our own half-written file
        return false;
    }
    return true;
}

bool CSaveSession::PlaceEml(Target& t, const RecoveredMessage& row, const std::string* firstName,
                            std::string_view text, bool& present)
{
    // Most stems are met once: a stem gets its counter only when its first name was taken, so
    // that a save of many messages does not keep a counter for each. The stem itself is made
    // only when it is needed.
    std::string stem;
    const auto stemOf = [&]() -> const std::string& {
        if (stem.empty())
            stem = MessageFileStem(row);
        return stem;
    };
    const auto counter = t.nextNumber.empty() ? t.nextNumber.end() : t.nextNumber.find(stemOf());
    unsigned next = counter == t.nextNumber.end() ? 1 : counter->second;
    for (; next < kMaxNumber; ++next) {
        const std::string name =
            next == 1 && firstName ? *firstName : SafeFileName(stemOf(), ".eml", next);
        bool clash = false;
        const bool written = WriteNewFile(t, name, row.receivedTime, text, clash);
        // A file that was there before and holds the same bytes is this message, saved before.
        present = clash && !t.before.empty() && t.before.count(name) != 0 &&
                  FileHolds(t.dir.Get(), name, text);
        if (written || present) {
            if (written)
                m_result.files.push_back(t.prefix + name);
            if (counter != t.nextNumber.end())
                counter->second = next + 1;
            else if (next > 1)
                t.nextNumber.emplace(stemOf(), next + 1);
            return written;
        }
        if (!clash)
            return false;
    }
    t.nextNumber[stemOf()] = kMaxNumber;
    Fail("No free file name for " + stemOf() + " in " + t.folder);
    return false;
}

std::string CSaveSession::FirstEmlName(const RecoveredMessage& row)
{
    return SafeFileName(MessageFileStem(row), ".eml", 1);
}

const std::string* CSaveSession::CopyOut(const RecoveredMessage& row, const std::string* text)
{
    if (text)
        return text;
    try {
        if (m_engine.CopyMessageText(row.firstBlock, m_request.textForm, *m_copy, m_text))
            return &m_text;
    } catch (const std::exception&) {
        // A message that cannot be read back whole is skipped rather than saved cut short.
    }
    return nullptr;
}

bool CSaveSession::Add(const RecoveredMessage& row, const std::string* text,
                       const std::string* firstName)
{
    if (!m_started || m_finished || m_result.stopped || !m_result.Ok())
        return false;
    if (!BeginRow(row))
        return false;
    Target* t = m_main.get();
    if (!m_request.deletedFolder.empty() && row.status == MessageStatus::Deleted) {
        t = DeletedTarget();
        if (!t)
            return false;
    }
    const std::string* message = CopyOut(row, text);
    switch (m_request.format) {
    case SaveFormat::SaveAsEml: {
        bool present = false;
        const bool placed = message && PlaceEml(*t, row, firstName, *message, present);
        if (!m_result.Ok())
            return false;
        Count(row, placed ? Placed::Written : present ? Placed::AlreadyThere : Placed::Skipped, *t);
        return true;
    }
    case SaveFormat::SaveAsDbx:
        if (!message) {
            Count(row, Placed::Skipped, *t);
            return true;
        }
        try {
            DbxMessageFields f;
            f.flags = CDbxWriter::kFlagBodyDownloaded | CDbxWriter::kFlagRead |
                      (row.hasAttachment ? CDbxWriter::kFlagHasAttachment : 0);
            f.sentTime = row.receivedTime;
            f.receivedTime = row.receivedTime;
            f.savedTime = NowUtc();
            f.messageId = HeaderField(*message, "Message-ID");
            f.subject = row.subject;
            const MailAddress from = FirstAddress(row.from);
            f.senderName = from.name.empty() ? from.address : from.name;
            f.senderAddress = from.address;
            const MailAddress to = FirstAddress(row.to);
            f.receiverName = to.name.empty() ? to.address : to.name;
            f.receiverAddress = to.address;
            const bool added = t->dbx->AddMessage(*message, f);
            if (!added && !m_result.mailboxFull) {
                m_result.mailboxFull = true; // a text that did not fit: an empty one is never copied
                if (m_observer)
                    m_observer->OnSaveStatus(savetexts::kMailboxFull);
            }
            Count(row, added ? Placed::Written : Placed::Skipped, *t);
        } catch (const std::exception& e) {
            Fail("Cannot write " + t->name + " in " + t->folder + ": " + e.what());
            return false;
        }
        return true;
    case SaveFormat::SaveAsMbox:
        if (!message) {
            Count(row, Placed::Skipped, *t);
            return true;
        }
        try {
            t->mbox->AddMessage(MboxFromLine(FirstAddress(row.from).address, row.receivedTime), *message);
            Count(row, Placed::Written, *t);
        } catch (const std::exception& e) {
            Fail("Cannot write " + t->name + " in " + t->folder + ": " + e.what());
            return false;
        }
        return true;
    }
    return false;
}

// Finishes a target's file; a file that could not be finished is our own, unfinished: removed.
void CSaveSession::FinishTarget(Target& t)
{
    try {
        if (t.dbx && m_result.Ok())
            t.dbx->Finish();
        if (t.mbox && m_result.Ok())
            t.mbox->Finish();
    } catch (const std::exception& e) {
        Fail("Cannot write " + t.name + " in " + t.folder + ": " + e.what());
    }
    const bool madeFile = t.dbx || t.mbox;
    const bool dbx = t.dbx != nullptr;
    t.dbx.reset();
    t.mbox.reset();
    if (!madeFile)
        return;
    if (!m_result.Ok()) {
        ::unlinkat(t.dir.Get(), t.name.c_str(), 0);
        return;
    }
    // A file of its name that holds exactly these messages was there before: ours goes again.
    const std::string same = t.taken.empty() || m_result.stopped
                                 ? std::string()
                                 : FileWithTheSameMessages(t.dir.Get(), t.folder, t.name, t.taken, dbx);
    if (same.empty()) {
        m_result.files.push_back(t.prefix + t.name);
        return;
    }
    ::unlinkat(t.dir.Get(), t.name.c_str(), 0);
    SaveProgress& c = m_result.counts;
    c.written -= t.counts.written;
    c.existing -= t.counts.existing;
    c.deleted -= t.counts.deleted;
    c.present += t.counts.written;
    if (&t == m_main.get())
        m_result.destination = t.folder + (t.folder.ends_with('/') ? "" : "/") + same;
}

SaveResult CSaveSession::Finish()
{
    if (m_finished)
        return m_result;
    m_finished = true;
    if (m_main)
        FinishTarget(*m_main);
    if (m_deleted)
        FinishTarget(*m_deleted);
    SaveProgress& c = m_result.counts;
    if (c.total == 0) { // the rows were not known up front: now they are
        c.total = c.done;
        c.position = 100;
    }
    if (m_observer) {
        m_observer->OnSaveStatus(!m_result.Ok()      ? savetexts::kFailed
                                 : m_result.stopped ? savetexts::kStopped
                                                    : savetexts::kSaved);
        m_observer->OnSaveFinished(m_result);
    }
    return m_result;
}

// ---------------------------------------------------------------------------------------------
// CStreamingSave

CStreamingSave::CStreamingSave(const CDbxRecovery& engine, const SaveRequest& request,
                               SaveScope scope, ISaveObserver* observer)
    : m_scope(scope), m_format(request.format), m_session(engine, request, observer)
{
}

bool CStreamingSave::Begin()
{
    return m_session.Begin(0);
}

std::string CStreamingSave::Prepare(const RecoveredMessage& row) const
{
    if (m_format != SaveFormat::SaveAsEml || !InScope(row, m_scope))
        return {};
    return CSaveSession::FirstEmlName(row);
}

void CStreamingSave::OnCommitted(const RecoveredMessage& row, const ExtractedMessage& message,
                                 std::string prepared)
{
    if (!InScope(row, m_scope))
        return;
    // A message the index lists that came out repaired was repaired before the run knew the
    // freed blocks (their joins come with the byte scan): its text after the run may differ.
    // It, and to keep the order every row after it, is copied out again once the run is done.
    if (!m_holding && message.foundBy == FoundBy::Index && !message.storedText.empty())
        m_holding = true;
    if (m_holding)
        m_held.push_back(row);
    else
        m_session.Add(row, &message.text, prepared.empty() ? nullptr : &prepared);
}

void CStreamingSave::CopyOutLater(const RecoveredMessage& row)
{
    if (!InScope(row, m_scope))
        return;
    m_holding = true;
    m_held.push_back(row);
}

SaveResult CStreamingSave::Finish()
{
    for (const RecoveredMessage& row : m_held)
        if (!m_session.Add(row))
            break;
    m_held.clear();
    return m_session.Finish();
}


std::vector<std::size_t> IndexesInScope(const std::vector<RecoveredMessage>& rows, SaveScope scope,
                                        const std::vector<bool>& checked,
                                        const std::vector<bool>& highlighted)
{
    auto flag = [](const std::vector<bool>& flags, std::size_t i) {
        return i < flags.size() && flags[i];
    };
    bool anyChecked = false;
    for (std::size_t i = 0; i < rows.size() && !anyChecked; ++i)
        anyChecked = flag(checked, i);
    const std::vector<bool>& selection = anyChecked ? checked : highlighted;

    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool take = scope == SaveScope::SaveSelected ? flag(selection, i) : InScope(rows[i], scope);
        if (take)
            out.push_back(i);
    }
    return out;
}

std::vector<RecoveredMessage> RowsInScope(const std::vector<RecoveredMessage>& rows,
                                          SaveScope scope, const std::vector<bool>& checked,
                                          const std::vector<bool>& highlighted)
{
    std::vector<RecoveredMessage> out;
    for (const std::size_t i : IndexesInScope(rows, scope, checked, highlighted))
        out.push_back(rows[i]);
    return out;
}

bool InScope(const RecoveredMessage& row, SaveScope scope)
{
    switch (scope) {
    case SaveScope::SaveSelected: return false;
    case SaveScope::SaveAll: return true;
    case SaveScope::SaveAllButDeleted: return row.status != MessageStatus::Deleted;
    case SaveScope::SaveAllButExisting: return row.status != MessageStatus::Existing;
    }
    return false;
}

SaveResult SaveMessages(const CDbxRecovery& engine, const std::vector<RecoveredMessage>& rows,
                        const SaveRequest& request, ISaveObserver* observer)
{
    CSaveSession session(engine, request, observer);
    if (session.Begin(rows.size()))
        for (const RecoveredMessage& row : rows)
            if (!session.Add(row))
                break;
    return session.Finish();
}

} // namespace mendora
