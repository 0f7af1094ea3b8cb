#include "catalogue/SaveWithoutCopies.h"

#include "dbx/TempFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace mendora {

// The texts of the rows that wait, one after another in a file without a name in a folder of
// our own, so that they cost disk, not memory. When the file cannot be had, or a write to it
// fails, the texts stay in memory.
class CSaveWithoutCopies::CSpool {
public:
    CSpool()
    {
        if (m_folder.Path().empty())
            return;
        const std::string path = m_folder.Path() + "held";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            ::unlink(path.c_str());
            m_memoryFrom = kNever;
        }
    }
    ~CSpool()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CSpool(const CSpool&) = delete;
    CSpool& operator=(const CSpool&) = delete;

    // Where the text went.
    std::uint64_t Append(std::string_view text)
    {
        const std::uint64_t at = m_size;
        if (m_memoryFrom == kNever && !WriteAll(text, at))
            m_memoryFrom = at; // what reached the file stays there; from here on, memory
        if (at >= m_memoryFrom)
            m_memory.append(text);
        m_size += text.size();
        return at;
    }

    bool Read(std::uint64_t at, std::uint64_t length, std::string& text) const
    {
        if (at >= m_memoryFrom) {
            text.assign(m_memory, static_cast<std::size_t>(at - m_memoryFrom),
                        static_cast<std::size_t>(length));
            return true;
        }
        text.resize(static_cast<std::size_t>(length));
        for (std::size_t got = 0; got < text.size();) {
            const ssize_t n = ::pread(m_fd, text.data() + got, text.size() - got,
                                      static_cast<off_t>(at + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    static constexpr std::uint64_t kNever = static_cast<std::uint64_t>(-1);

    bool WriteAll(std::string_view text, std::uint64_t at)
    {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::pwrite(m_fd, text.data() + done, text.size() - done,
                                       static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    CTempFolder m_folder;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_memoryFrom = 0; // the texts from here on are kept in memory
    std::string m_memory;
};

CSaveWithoutCopies::CSaveWithoutCopies(const CDbxRecovery& engine, const SaveRequest& request,
                                       SaveScope scope, const CCatalogue& catalogue,
                                       const CCopyFinder& finder, std::size_t mailbox,
                                       ISaveObserver* observer)
    : m_save(engine, request, scope, observer), m_scope(scope),
      m_deletedApart(!request.deletedFolder.empty()), m_catalogue(catalogue), m_finder(finder),
      m_mailbox(mailbox)
{
}

CSaveWithoutCopies::~CSaveWithoutCopies() = default;

bool CSaveWithoutCopies::Begin()
{
    return m_save.Begin();
}

std::string CSaveWithoutCopies::Prepare(const RecoveredMessage& row) const
{
    return m_save.Prepare(row);
}

void CSaveWithoutCopies::OnCommitted(const RecoveredMessage& row, const ExtractedMessage& message,
                                     std::string prepared)
{
    const std::uint32_t arrival = m_arrival++;
    if (!InScope(row, m_scope))
        return;
    const bool waits = row.status == MessageStatus::Deleted || (!m_deletedApart && !m_waiting.empty());
    if (!waits) {
        m_save.OnCommitted(row, message, std::move(prepared));
        return;
    }
    if (!m_spool)
        m_spool = std::make_unique<CSpool>();
    m_waiting.push_back({arrival, m_spool->Append(message.text), message.text.size()});
}

SaveResult CSaveWithoutCopies::Finish()
{
    if (m_finished)
        return m_result;
    m_finished = true;
    ExtractedMessage message;
    for (const Waiting& w : m_waiting) {
        const RecoveredMessage row = m_catalogue.RowByArrival(w.arrival);
        if (row.status == MessageStatus::Deleted) {
            if (const std::optional<CopyOrigin> origin = m_finder.CopyOf(m_mailbox, w.arrival)) {
                ++m_leftOut[origin->mailbox];
                continue;
            }
        }
        // A text that cannot be read back is copied out of the mailbox again.
        if (!m_spool->Read(w.at, w.length, message.text)) {
            m_save.CopyOutLater(row);
            continue;
        }
        message.deleted = row.status == MessageStatus::Deleted;
        message.firstBlock = row.firstBlock;
        message.foundBy = row.foundBy;
        m_save.OnCommitted(row, message, m_save.Prepare(row));
    }
    m_waiting.clear();
    m_spool.reset();
    m_result = m_save.Finish();
    return m_result;
}

} // namespace mendora
