// Repair of the text of a recovered deleted message: what stood where the mail client wrote its
// block pointers, or where later mail took a block over, put back from the text around.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mendora {

// A stretch of recovered text whose original bytes are unknown.
struct LostSpan {
    enum class Kind { PointerWord, LostBlock };
    Kind kind;
    std::size_t at;     // position in the text
    std::size_t length; // 4 for a pointer word (fewer if the text ends inside it), 512 for a lost block
};

// Puts back, in each span, what the text around it tells, and elsewhere a stand-in that cannot be
// mistaken for text. Spans are sorted, do not overlap and lie inside the text. pieceStart: the
// text does not begin where the message began. Every span keeps its length, but one that reaches
// the end of the text may come out shorter.
std::string RepairLostSpans(std::string text, const std::vector<LostSpan>& spans, bool pieceStart);

} // namespace mendora
