/*
 * Damages a mailbox file's bytes for recovery tests: it clears the header's index root, cuts bytes
 * off the front while marking blocks in the cut as lost, wraps bytes in random noise, or shuffles
 * fixed-size pieces among random filler. Each seeded function uses its own std::mt19937, so a seed
 * always gives the same output.
 */
#include "Damage.h"

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>

namespace mendora::test {

namespace {

// Offset of the four header bytes that ZeroIndexRoot clears.
constexpr std::size_t kIndexRootAt = 0xE4;

void AppendRandom(std::vector<std::uint8_t>& out, std::size_t n, std::mt19937& rng)
{
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(rng()));
}

} // namespace

void ZeroIndexRoot(std::vector<std::uint8_t>& file)
{
    // A file shorter than 0xE4 + 4 bytes is left unchanged.
    if (file.size() >= kIndexRootAt + 4)
        std::fill_n(file.begin() + kIndexRootAt, 4, 0);
}

std::vector<std::uint8_t> CutFront(const std::vector<std::uint8_t>& file, std::size_t n,
                                   std::vector<WrittenMessage>& messages)
{
    for (WrittenMessage& m : messages) {
        // k stops at the shorter of blocks and survived, so lists of unequal length are not an
        // error.
        for (std::size_t k = 0; k < m.blocks.size() && k < m.survived.size(); ++k) {
            // A block whose offset is below n starts inside the cut, so it is marked lost.
            if (m.blocks[k] < n)
                m.survived[k] = false;
        }
    }
    // If n is larger than the file, the result is an empty vector.
    return std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(std::min(n, file.size())),
                                     file.end());
}

std::vector<std::uint8_t> InNoise(const std::vector<std::uint8_t>& bytes, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out;
    // The leading noise is 100000 to 165535 bytes long.
    AppendRandom(out, 100000 + rng() % 65536, rng);
    out.insert(out.end(), bytes.begin(), bytes.end());
    AppendRandom(out, 1000 + rng() % 65536, rng);
    return out;
}

std::vector<std::uint8_t> ShuffledPieces(const std::vector<std::uint8_t>& file, std::size_t pieceSize,
                                         std::uint32_t seed)
{
    if (pieceSize == 0)
        throw std::invalid_argument("piece size 0");
    std::mt19937 rng(seed);
    // The piece count is rounded up: a 1000-byte file with pieceSize 512 gives two pieces, the
    // second one 488 bytes long.
    std::vector<std::size_t> order((file.size() + pieceSize - 1) / pieceSize);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::uint8_t> out;
    // The leading filler is 1 to 4 whole pieces long, so each piece after it starts at a multiple
    // of pieceSize.
    AppendRandom(out, pieceSize * (1 + rng() % 4), rng);
    for (const std::size_t piece : order) {
        const std::size_t from = piece * pieceSize;
        const std::size_t to = std::min(file.size(), from + pieceSize);
        out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(from),
                   file.begin() + static_cast<std::ptrdiff_t>(to));
        // The last piece is shorter: the rest of its cluster holds whatever was there before.
        AppendRandom(out, pieceSize - (to - from) + pieceSize * (rng() % 3), rng);
    }
    return out;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked after the write, so a failure to open the file and a failure to
    // write both throw.
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

} // namespace mendora::test
