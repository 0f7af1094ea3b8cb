// A 128-bit digest of bytes, so that messages can be compared without keeping their texts. The
// bytes may be given in pieces: the same bytes give the same digest however they are cut. It is
// no cryptographic hash; two different messages share a digest by chance once in 2^128.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mendora {

struct TextDigest {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    auto operator<=>(const TextDigest&) const = default;
};

class CTextDigester {
public:
    void Add(std::string_view bytes);
    TextDigest Finish() const;

private:
    static constexpr std::size_t kStripe = 32; // one 8-byte word for each of the four lanes
    void Mix(const unsigned char* stripe);

    std::uint64_t m_lanes[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                0x85EBCA77C2B2AE63ull};
    std::uint64_t m_length = 0;
    unsigned char m_pending[kStripe] = {};
    std::size_t m_pendingSize = 0;
};

// The digest of bytes given at once.
TextDigest DigestOf(std::string_view bytes);

} // namespace mendora
