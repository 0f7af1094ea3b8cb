// The damage a mailbox file meets on its way to a recovery tool, applied to the bytes
// CMailboxWriter built. Each keeps the messages' survived flags true to what the damaged file
// still holds, so that MeasureRecovery counts a lost block as lost, not as a fault.
#pragma once

#include "MailboxBuilder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mendora::test {

// The index root in the file header set to 0: the index is gone, every block is still there.
void ZeroIndexRoot(std::vector<std::uint8_t>& file);

// The file without its first n bytes: a mailbox cut out of a disk image too late. A block whose
// header lies in the cut is lost.
std::vector<std::uint8_t> CutFront(const std::vector<std::uint8_t>& file, std::size_t n,
                                   std::vector<WrittenMessage>& messages);

// The bytes between random bytes, before and after, of random lengths that keep no alignment.
std::vector<std::uint8_t> InNoise(const std::vector<std::uint8_t>& bytes, std::uint32_t seed);

// The file cut into pieces of pieceSize bytes (the clusters of a disk), shuffled, each piece
// followed by a random number of clusters of random bytes, every piece at a multiple of
// pieceSize in the result. Every block is still in the file.
std::vector<std::uint8_t> ShuffledPieces(const std::vector<std::uint8_t>& file, std::size_t pieceSize,
                                         std::uint32_t seed);

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

} // namespace mendora::test
