// Writes messages into one mbox file, the form Thunderbird, Apple Mail, mutt and most archivers
// read: each message opens with a "From " line (the sender's address and the time in the C
// asctime form) and ends with a blank line. The "mboxrd" form is written: a line of the message
// that reads "From " after any number of '>' gets one '>' more, which a reader takes off again,
// so every message comes back as it was. Line ends are written as LF: the message's CR LF pairs
// become LF, every other byte stays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mendora {

// "From ADDRESS DATE": the address when it is one word of printable ASCII, else MAILER-DAEMON;
// the time in UTC, or the start of 1970 when there is none. No line end.
std::string MboxFromLine(std::string_view address, std::optional<std::int64_t> time);

// Appends the message to out as an mbox file holds it: the from line, the text with LF line ends
// and its "From " lines quoted, a line end when the text lacks a final one, and the blank line.
void AppendMboxMessage(std::string& out, std::string_view fromLine, std::string_view text);

class CMboxWriter {
public:
    // Takes over fd, a new empty file open for writing.
    explicit CMboxWriter(int fd);
    // Closes the file; what Finish did not flush is lost.
    ~CMboxWriter();
    CMboxWriter(const CMboxWriter&) = delete;
    CMboxWriter& operator=(const CMboxWriter&) = delete;

    // Throws CWriteError when writing fails.
    void AddMessage(std::string_view fromLine, std::string_view text);
    // Writes what is buffered and closes the file. Throws CWriteError.
    void Finish();

    std::uint64_t MessageCount() const { return m_messages; }

private:
    void Flush();

    int m_fd;
    std::string m_buffer;
    std::uint64_t m_messages = 0;
};

} // namespace mendora
