// Reads mbox files back for tests, as a mail client would: with GMime's mbox parser, which
// finds where each message starts and ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mendora::test {

struct MboxMessage {
    std::string fromLine; // the marker line, without its line end
    std::string text;     // the message's bytes as the file holds them, the blank line after it off
    std::string subject;  // as GMime parsed it
};

// Every message GMime's parser finds in the mbox file at path.
std::vector<MboxMessage> ReadMboxWithGMime(const std::string& path);

// Takes one '>' off each line that reads "From " after one or more '>' (mboxrd).
std::string UndoMboxrdQuoting(std::string_view text);

// The text with its line ends aside: CR LF as LF, and a line end after the last line.
std::string LineEndsAside(std::string_view text);

} // namespace mendora::test
