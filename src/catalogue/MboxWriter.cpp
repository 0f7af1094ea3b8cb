/*
 * Builds mbox text in memory and writes it to a file descriptor in large batches. MboxFromLine
 * makes the separator line, and AppendMboxMessage adds one message with LF line ends and its "From
 * " lines quoted. CMboxWriter appends each message to its buffer and writes the buffer out once it
 * passes kFlushAt. Finish writes the rest and closes the descriptor, and write failures come out
 * of AddMessage or Finish as CWriteError.
 */
#include "catalogue/MboxWriter.h"

#include "dbx/DbxRecovery.h" // CWriteError

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace mendora {

namespace {

// The constructor reserves 64 KiB beyond this, so a message that crosses the mark need not grow
// the buffer.
constexpr std::size_t kFlushAt = 1 << 20;

// asctime's form in the C locale, whatever the user's locale: "Thu Jan  1 00:00:00 1970".
std::string AsctimeUtc(std::optional<std::int64_t> time)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    const auto t = static_cast<std::time_t>(time.value_or(0));
    // A missing time, a failed conversion or a year outside 1..9999 falls back to 0, giving "Thu
    // Jan  1 00:00:00 1970".
    if (!time || ::gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1 || tm.tm_year + 1900 > 9999) {
        tm = {};
        const std::time_t zero = 0;
        ::gmtime_r(&zero, &tm);
    }
    char buf[32];
    // %2d pads the day with a space as asctime does, and % 7 and % 12 keep the table indices in
    // range.
    std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", kDays[tm.tm_wday % 7],
                  kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
    return buf;
}

bool IsOneWord(std::string_view s)
{
    if (s.empty())
        return false;
    // Any space, control byte or non-ASCII byte is refused, since the address must stay one field
    // of the From line.
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    return true;
}

// Whether a line (from its first byte) reads "From " after any number of '>'.
bool NeedsQuote(std::string_view rest)
{
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == '>')
        ++i;
    // substr stops at the end, so a short line compares unequal; ">>From x" gets one more '>'.
    return rest.substr(i, 5) == "From ";
}

} // namespace

std::string MboxFromLine(std::string_view address, std::optional<std::int64_t> time)
{
    std::string line = "From ";
    line += IsOneWord(address) ? address : std::string_view("MAILER-DAEMON");
    line += ' ';
    line += AsctimeUtc(time);
    return line;
}

void AppendMboxMessage(std::string& out, std::string_view fromLine, std::string_view text)
{
    out.reserve(out.size() + fromLine.size() + text.size() + text.size() / 32 + 4);
    out += fromLine;
    out += '\n';
    std::size_t at = 0;
    while (at < text.size()) {
        const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
        const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data())
                                   : text.size();
        std::string_view line = text.substr(at, end - at);
        // Only a CR just before an LF is removed; a final line without an LF keeps its CR.
        if (nl && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (NeedsQuote(line))
            out += '>';
        out += line;
        out += '\n'; // also after a last line without one
        // Past the last LF this exceeds text.size() and ends the loop, so text ending in "\n" adds
        // no empty line.
        at = end + 1;
    }
    out += '\n';
}

CMboxWriter::CMboxWriter(int fd) : m_fd(fd)
{
    m_buffer.reserve(kFlushAt + 64 * 1024);
}

CMboxWriter::~CMboxWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CMboxWriter::AddMessage(std::string_view fromLine, std::string_view text)
{
    AppendMboxMessage(m_buffer, fromLine, text);
    ++m_messages;
    if (m_buffer.size() >= kFlushAt)
        Flush();
}

void CMboxWriter::Flush()
{
    const char* p = m_buffer.data();
    std::size_t n = m_buffer.size();
    while (n > 0) {
        // Short writes continue from where they stopped, EINTR retries, and a write of 0 bytes is
        // reported as EIO.
        const ssize_t w = ::write(m_fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            throw CWriteError(std::string("write error: ") + std::strerror(w < 0 ? errno : EIO));
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    m_buffer.clear();
}

void CMboxWriter::Finish()
{
    Flush();
    const int fd = m_fd;
    // Cleared before closing, so the destructor never closes the descriptor a second time, even
    // when close fails.
    m_fd = -1;
    // EINTR from close is not treated as a failure.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        throw CWriteError(std::string("write error: ") + std::strerror(errno));
}

} // namespace mendora
