// Mailboxes inside a larger file: a disk image, its unallocated space, or a mailbox cut out of an
// image with bytes missing or added in front. Every offset a mailbox holds is a position in its
// own file, so once the mailbox starts anywhere else no block lies at its own offset. Here the
// file is searched once for block headers at every byte position; a block's position less its
// self offset is the shift of the mailbox it came from. Blocks of one shift are one mailbox's,
// or one piece of a mailbox that lies in the file in several pieces. Each mailbox found is then
// read by an engine through a view of the file (see CSourceFile::OpenView), so that its index,
// chains and deleted messages are recovered as for a mailbox file of its own.
#pragma once

#include "dbx/SourceFile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace mendora {

// A block header found in the file.
struct CarvedBlock {
    std::uint64_t position = 0; // in the file
    std::uint32_t self = 0;     // the self offset it holds
    std::uint32_t blockSize = 0;
    std::uint32_t dataLength = 0;
    std::uint32_t next = 0;
    std::uint32_t firstWord = 0; // first data word: a freed block's previous block

    std::int64_t Shift() const
    {
        return static_cast<std::int64_t>(position) - static_cast<std::int64_t>(self);
    }
};

// One mailbox found in the file, as a view of it.
struct CarvedMailbox {
    // By mailbox offset, the first from 0. Without the file header, the offsets before its lowest
    // block are a missing piece; so is the end past its highest block when that block's next
    // block is in no piece.
    std::vector<SourcePiece> pieces;
    std::uint64_t length = 0;        // of the mailbox the view shows
    bool header = false;             // the mailbox's file header is in the file
    std::size_t blocks = 0;          // block headers found for it
    std::uint64_t position = 0;      // where its lowest block lies in the file
};

// Appends every block header whose first byte lies in [0, end) of the window, which starts at
// file position windowStart and holds at least end + 20 bytes. A header is taken at any byte
// position when its block size is 0x200 with a data length of 1 to 0x200, or 0x1FC with 0x210
// (a freed block); its self offset lies past the file header and leaves room for the block; its
// next offset is 0 or another place past the file header. A header that starts before blockEnd
// (the end of the block taken last, kept from one window to the next) lies inside that block and
// is none.
void FindBlockHeaders(const std::uint8_t* window, std::uint64_t windowStart, std::size_t end,
                      std::vector<CarvedBlock>& out, std::uint64_t& blockEnd);

class CCarveScan {
public:
    static constexpr std::size_t kWindow = std::size_t{8} << 20;

    // done and total in bytes of the file.
    using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

    // Reads the whole file once, in large windows, and keeps every block header found. False
    // when stop was raised before the end.
    bool Scan(const CSourceFile& file, const std::atomic<bool>* stop = nullptr,
              const Progress& progress = {});

    const std::vector<CarvedBlock>& Blocks() const { return m_blocks; }

    // The mailboxes the blocks make, by the position of their lowest block. Blocks of one shift
    // are one mailbox's; groups of several shifts whose mailbox offsets do not overlap and whose
    // blocks name each other are the pieces of one mailbox. A group whose blocks name none of
    // each other is taken only when the mailbox's file header lies at its shift or one of its
    // blocks holds text; a stray header in other data makes no mailbox.
    std::vector<CarvedMailbox> Mailboxes(const CSourceFile& file) const;

private:
    std::vector<CarvedBlock> m_blocks;
};

} // namespace mendora
