// The text repair of recovered deleted messages. When Outlook Express deletes a message it keeps
// the data blocks but writes a chain pointer over the first four bytes of each one, and a later
// message may take over a whole block. The recovered text therefore holds stretches whose bytes
// are unknown: RepairLostSpans puts back in each stretch what the text around it tells (header
// field names, line ends, base64 line structure, MIME boundary lines, the end of the message) and
// elsewhere a stand-in that cannot be mistaken for text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mendora {

// A stretch of recovered text whose original bytes are unknown.
struct LostSpan {
    enum class Kind { PointerWord, LostBlock };
    Kind kind;
    std::size_t at; // position in the text
    std::size_t
        length; // 4 for a pointer word (fewer if the text ends inside it), 512 for a lost block
};

// Puts back, in each span, what the text around it tells, and elsewhere a stand-in that cannot be
// mistaken for text. Spans are sorted, do not overlap and lie inside the text (a span that breaks
// this is ignored, a span running past the end is cut there). pieceStart: the text does not begin
// where the message began (its first block is lost), so there is no left context at position 0
// and the text may begin in the headers or in the body.
//
// Every span keeps its length, so every byte outside the spans keeps its position. The one
// exception is a pointer word that reaches the very end of the text: the last block held nothing
// but the bytes it overwrote, so it becomes the end of the message (0 to 4 bytes: the rest of a
// MIME closing boundary, the end of the last line, or nothing).
std::string RepairLostSpans(std::string text, const std::vector<LostSpan>& spans, bool pieceStart);

// The header put in front of a piece of a deleted message whose first block is lost, so that a
// mail client opens it with the piece as its body: a subject saying what it is, a field saying
// what was lost, and, when the piece holds the delimiter lines of a MIME multipart body, that
// multipart with its boundary taken from them and the piece's text before the first delimiter as
// a plain-text part of its own (so that its attachments decode and that text shows). It names no
// sender and no date. Padded with spaces to length (when it is shorter), it stands in the place
// of the lost block, so that every byte of the piece keeps its place in the message.
std::string PieceHeader(std::string_view text, std::size_t length = 512);

} // namespace mendora
