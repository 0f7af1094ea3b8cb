#include "dbx/HeldBytes.h"

#include <algorithm>

namespace mendora {

HeldBytes HeldBytesOfRepair(const std::vector<LostSpan>& spans, std::size_t storedLength,
                            std::size_t textLength, const RepairedLastBlock& last, bool piece)
{
    HeldBytes held;
    held.repaired = true;
    if (piece) {
        held.placed = false;
        return held;
    }
    for (const LostSpan& s : spans) {
        if (s.at >= textLength)
            break;
        const std::size_t end = std::min(s.at + s.length, textLength);
        held.gaps.push_back({static_cast<std::uint32_t>(s.at), static_cast<std::uint32_t>(end - s.at)});
    }

    // How long the message was. A block the file cut short, or a full last block (the chain may
    // have gone on into a block that later mail took), says only that it was at least so long.
    // A freed block of which nothing but its pointer word is left held at most those four bytes.
    // Otherwise the message ended where the zero bytes after it begin, or where an ordinary
    // block's data length ends.
    const std::size_t word = last.freed ? std::min<std::size_t>(4, last.got) : 0;
    held.minLength = storedLength;
    held.maxLength = storedLength;
    if (last.got < last.room || (last.freed && storedLength == last.at + last.got)) {
        held.maxLength = HeldBytes::kNoBound;
    } else if (last.freed && storedLength == last.at + word) {
        held.minLength = last.at;
        held.maxLength = last.at + 4;
    }
    return held;
}

} // namespace mendora
