#include "catalogue/TextDigest.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mendora {

namespace {

constexpr std::uint64_t kC1 = 0x87C37B91114253D5ull;
constexpr std::uint64_t kC2 = 0x4CF5AD432745937Full;

std::uint64_t Load64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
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

// Two lanes, each taking one 8-byte word of every 16 bytes and the other lane's state.
void CTextDigester::Mix(const unsigned char* block)
{
    std::uint64_t k1 = Load64(block);
    std::uint64_t k2 = Load64(block + 8);
    k1 = std::rotl(k1 * kC1, 31) * kC2;
    m_h1 = (std::rotl(m_h1 ^ k1, 27) + m_h2) * 5 + 0x52DCE729;
    k2 = std::rotl(k2 * kC2, 33) * kC1;
    m_h2 = (std::rotl(m_h2 ^ k2, 31) + m_h1) * 5 + 0x38495AB5;
}

void CTextDigester::Add(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    m_length += n;
    if (m_pendingSize > 0) {
        const std::size_t take = std::min(n, sizeof m_pending - m_pendingSize);
        std::memcpy(m_pending + m_pendingSize, p, take);
        m_pendingSize += take;
        p += take;
        n -= take;
        if (m_pendingSize < sizeof m_pending)
            return;
        Mix(m_pending);
        m_pendingSize = 0;
    }
    for (; n >= 16; p += 16, n -= 16)
        Mix(p);
    std::memcpy(m_pending, p, n);
    m_pendingSize = n;
}

TextDigest CTextDigester::Finish() const
{
    CTextDigester last = *this;
    unsigned char tail[16] = {};
    std::memcpy(tail, m_pending, m_pendingSize);
    tail[15] = static_cast<unsigned char>(m_pendingSize);
    last.Mix(tail);
    std::uint64_t h1 = last.m_h1 ^ m_length;
    std::uint64_t h2 = last.m_h2 ^ (m_length * kC1);
    h1 += h2;
    h2 += h1;
    h1 = Avalanche(h1);
    h2 = Avalanche(h2);
    h1 += h2;
    h2 += h1;
    return {h1, h2};
}

TextDigest DigestOf(std::string_view bytes)
{
    CTextDigester d;
    d.Add(bytes);
    return d.Finish();
}

} // namespace mendora
