/*
 * Computes a 128-bit digest by running four 64-bit lanes over 32-byte stripes and keeping any part
 * of a stripe in m_pending, so that how the input is cut does not change the result. Add feeds
 * bytes in. Finish works on a copy, so more bytes may still be added after it; it folds the padded
 * tail, the lanes and the total length into two avalanched words.
 */
#include "catalogue/TextDigest.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mendora {

namespace {

constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kP3 = 0x165667B19E3779F9ull;

std::uint64_t Load64(const unsigned char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    // Words are read little-endian on every host, so a big-endian machine gives the same digest
    // for the same bytes.
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t r = 0;
        for (int i = 0; i < 8; ++i)
            r = (r << 8) | ((v >> (8 * i)) & 0xFF);
        v = r;
    }
    return v;
}

std::uint64_t Round(std::uint64_t lane, std::uint64_t word)
{
    return std::rotl(lane + word * kP2, 31) * kP1;
}

// Spreads every bit of v over the whole word.
std::uint64_t Avalanche(std::uint64_t v)
{
    v ^= v >> 33;
    v *= 0xFF51AFD7ED558CCDull;
    v ^= v >> 33;
    v *= 0xC4CEB9FE1A85EC53ull;
    v ^= v >> 33;
    return v;
}

} // namespace

// Four lanes, each taking every fourth word, none waiting for another: the bytes are taken as
// fast as memory gives them.
void CTextDigester::Mix(const unsigned char* stripe)
{
    for (int k = 0; k < 4; ++k)
        m_lanes[k] = Round(m_lanes[k], Load64(stripe + 8 * k));
}

void CTextDigester::Add(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    m_length += n;
    if (m_pendingSize > 0) {
        // Adding 20 bytes and then 20 more: the first call leaves 20 pending, the second takes 12
        // to finish a stripe and keeps 8, as 40 bytes given at once would.
        const std::size_t take = std::min(n, kStripe - m_pendingSize);
        std::memcpy(m_pending + m_pendingSize, p, take);
        m_pendingSize += take;
        p += take;
        n -= take;
        if (m_pendingSize < kStripe)
            return;
        Mix(m_pending);
        m_pendingSize = 0;
    }
    for (; n >= kStripe; p += kStripe, n -= kStripe)
        Mix(p);
    std::memcpy(m_pending, p, n);
    m_pendingSize = n;
}

// Two different mixtures of the four lanes, the bytes not yet taken and the length.
TextDigest CTextDigester::Finish() const
{
    CTextDigester last = *this;
    unsigned char tail[kStripe] = {};
    std::memcpy(tail, m_pending, m_pendingSize);
    // The tail is padded with zeros and its last byte holds the pending count, at most 31, so no
    // pending byte is overwritten; together with m_length this keeps tails that end in zeros
    // apart.
    tail[kStripe - 1] = static_cast<unsigned char>(m_pendingSize);
    last.Mix(tail);
    const std::uint64_t* l = last.m_lanes;
    std::uint64_t h1 = std::rotl(l[0], 1) + std::rotl(l[1], 7) + std::rotl(l[2], 12) + std::rotl(l[3], 18);
    std::uint64_t h2 = (l[0] * kP3) ^ std::rotl(l[1] * kP1, 23) ^ std::rotl(l[2] * kP2, 41) ^ (l[3] + kP3);
    h1 = Avalanche(h1 ^ m_length);
    h2 = Avalanche(h2 + m_length * kP1);
    return {h1 + h2, Avalanche(h2 ^ std::rotl(h1, 29))};
}

TextDigest DigestOf(std::string_view bytes)
{
    CTextDigester d;
    d.Add(bytes);
    return d.Finish();
}

} // namespace mendora
