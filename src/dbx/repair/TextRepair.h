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
// MIME closing boundary, the end of the last line, or nothing). With shortHeaderNotices, a lost
// block inside a header block becomes a field of its own without the spaces that would keep its
// length (a header line is no place for padding), and what follows it moves up (by *removed
// bytes in all, when given).
std::string RepairLostSpans(std::string text, const std::vector<LostSpan>& spans, bool pieceStart,
                            bool shortHeaderNotices = false, std::size_t* removed = nullptr);

// Whose piece a text is: a deleted message's whose first block later mail took over, or a message
// in use whose first blocks are not in the file (cut off, overwritten by damage).
enum class PieceOf { DeletedMessage, MessageInUse };

// What is put in front of a piece so that a mail client opens it as a message, the piece's own
// bytes following unchanged. It says in one short field, X-Mendora-Lost, that the start is lost,
// and gives a subject saying what the piece is unless one of the piece's own fields does:
// - a piece that begins inside the message's header block keeps every field that survived whole
//   as its own header (its Subject, Date, From, To, Content-Type and Content-Transfer-Encoding),
//   the cut first line folded into the X-Mendora-Lost field;
// - a piece that begins in the body (or in the header of a MIME part) gets, when its delimiter
//   lines show a multipart body, that multipart (alternative, related or mixed as its parts tell,
//   the boundary from the lines themselves), and the text before the first delimiter a part of
//   its own (a multipart itself when it holds an inner boundary's lines).
// No line of it is longer than a mail line may be, and nothing in it is padding.
std::string PieceHeader(std::string_view text, PieceOf kind = PieceOf::DeletedMessage);

// Whether text starts with a message's header block: field lines from its first byte up to a
// blank line, a From field among them.
bool StartsWithHeaderBlock(std::string_view text);

// Whether text reads as mail at all: something besides zero bytes (where a disk image holds
// nothing), and hardly a control character among it but tabs and line ends.
bool LooksLikeMailText(std::string_view text);

} // namespace mendora
