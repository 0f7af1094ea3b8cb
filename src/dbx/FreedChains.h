// Deleted messages as the mail client leaves them, and what later mail does to them.
//
// Deleting a message frees its blocks: each keeps its next-block offset, gets block size 0x1FC,
// and holds the offset of the previous block of its chain in its first data word (0 in the first
// block). A later message may take a freed block over, rewriting it as an ordinary block or, when
// that message is deleted in turn, freeing it again with other links. Nothing else of the old
// chain changes: the freed block before still names the reused block as next, and the one after
// still names it as previous.
//
// So a link between two freed blocks is trusted only when both ends agree: A names B as next and
// B's first data word names A. The trusted links cut the freed blocks into runs. Two runs are one
// message across a single reused block X when the first run's last block names X as next, the
// second run's first block names X as previous, and no other run makes either claim. This class
// holds the freed blocks of a mailbox with those runs and joins; it is built once, after the byte
// scan, and only read afterwards (from any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace mendora {

struct FreedBlock {
    static constexpr std::uint32_t kBlockSize = 0x1FC; // the block size of a freed block
    static constexpr std::uint32_t kStride = 0x210;    // header and data: what a block takes

    std::uint32_t offset = 0;   // the block's position, equal to its self offset
    std::uint32_t next = 0;     // its next-block offset, as the client kept it
    std::uint32_t previous = 0; // its first data word: the previous block of its chain, 0 in the first
};

class CFreedChains {
public:
    // Blocks and runs are numbered in 32 bits: a mailbox has fewer than 2^32 / 0x210 blocks.
    using Index = std::uint32_t;
    static constexpr Index npos = std::numeric_limits<Index>::max();

    CFreedChains() = default;
    // blocks: in increasing order of offset, each offset once. isBlock tells whether a position
    // holds a block at all (its self offset): a join needs a block that later mail took over.
    CFreedChains(std::vector<FreedBlock> blocks, const std::function<bool(std::uint32_t)>& isBlock);

    Index Size() const { return static_cast<Index>(m_blocks.size()); }
    const FreedBlock& Block(Index i) const { return m_blocks[i]; }
    // The index of the freed block at offset, or npos.
    Index Find(std::uint32_t offset) const;

    // The run a block belongs to, and the first block of each run (runs in increasing order of
    // their first block's offset).
    Index RunOf(Index block) const { return m_runOf[block]; }
    Index RunCount() const { return static_cast<Index>(m_runHeads.size()); }
    Index RunHead(Index run) const { return m_runHeads[run]; }

    // The run joined after run, across one reused block, or npos; and the run joined before it.
    Index JoinedAfter(Index run) const { return m_joinNext[run]; }
    Index JoinedBefore(Index run) const { return m_joinPrevious[run]; }
    // The offset of the block that continues the message after the freed block at offset end,
    // across one reused block; 0 when end is not the last block of a run joined to another.
    std::uint32_t JoinAfterBlock(std::uint32_t end) const;

private:
    std::vector<FreedBlock> m_blocks;
    std::vector<Index> m_runOf;
    std::vector<Index> m_runHeads;
    std::vector<Index> m_runEnds;
    std::vector<Index> m_joinNext;
    std::vector<Index> m_joinPrevious;
};

} // namespace mendora
