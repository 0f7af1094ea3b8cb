// What a repaired text still holds of its message. The repair of a deleted message puts bytes back
// where the file no longer has the message's own: the client's pointer word at the start of each
// freed block, and a 512-byte block that later mail took over. Every other byte of the text is
// the message's byte at the same place. Whoever compares a deleted message with another (to tell
// a moved copy from a changed draft) compares only those, and needs to know how long the message
// can have been: the blocks tell it exactly, or within the four bytes of a last pointer word, or
// only that it was at least so long (a full last block, after which more may have been lost).
#pragma once

#include "dbx/repair/TextRepair.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace mendora {

struct HeldBytes {
    static constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();

    struct Gap {
        std::uint32_t at;
        std::uint32_t length;
    };

    // Filled in by a repair; otherwise nothing is known here (a text as stored, an existing
    // message's text, which is the message byte for byte).
    bool repaired = false;
    // False for a piece of a message whose first block is lost: where its bytes stood in the
    // message is not known, and its header is ours.
    bool placed = true;
    // The stretches of the text whose bytes the repair put back, sorted, inside the text.
    std::vector<Gap> gaps;
    // The message's length as its blocks tell it.
    std::uint64_t minLength = 0;
    std::uint64_t maxLength = kNoBound;
};

// The last block a repair read: where it began in the text, how many bytes it was to give (512
// for a freed block, whose length the client overwrote), how many the file gave, and whether it
// was freed.
struct RepairedLastBlock {
    std::size_t at = 0;
    std::size_t room = 0;
    std::size_t got = 0;
    bool freed = false;
};

// What a repaired text holds, from what the repair was given: the lost spans (at their places
// before the repair, which keeps every other byte in place), the text's length before the repair
// (storedLength, the unused end of the last block cut) and after it (textLength), its last block,
// and whether the text does not begin where the message began (its first block is lost).
HeldBytes HeldBytesOfRepair(const std::vector<LostSpan>& spans, std::size_t storedLength,
                            std::size_t textLength, const RepairedLastBlock& last, bool piece);

} // namespace mendora
