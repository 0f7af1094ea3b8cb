// Writes a file of the patterns examiners meet in evidence that is not a mailbox at all, or one
// made to be costly, for measuring the time and memory of a scan over it:
//
//   mendora-make-hostile OUT SIZE-MiB aligned|blocks16|tiny|long
//
//   aligned   every 4-byte word holds its own offset
//   blocks16  a block header (its offset, block size 512, data length 0) every 16 bytes
//   tiny      a block header every 32 bytes, each holding the 16-byte message "Subject: x"
//             (one block in 33 is not inside the one before it: four million rows per 2 GiB)
//   long      one block of 512 bytes every 528, each a message whose subject fills it
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Put32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

int Usage()
{
    std::fprintf(stderr, "usage: mendora-make-hostile OUT SIZE-MiB aligned|blocks16|tiny|long\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return Usage();
    const std::uint64_t size = std::strtoull(argv[2], nullptr, 10) << 20;
    const std::string kind = argv[3];
    if (size == 0 || size > (std::uint64_t{4} << 30) ||
        (kind != "aligned" && kind != "blocks16" && kind != "tiny" && kind != "long"))
        return Usage();
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const std::uint64_t unit = kind == "long" ? 0x210 : 32;
    const std::uint64_t perChunk = (std::uint64_t{1} << 20) / unit;
    std::vector<unsigned char> chunk(perChunk * unit);
    static const char kTiny[] = "Subject: x\r\n\r\nzz";
    for (std::uint64_t pos = 0; pos < size; pos += chunk.size()) {
        const std::uint64_t n = std::min<std::uint64_t>(chunk.size(), size - pos) / unit * unit;
        for (std::uint64_t at = 0; at < n; at += unit) {
            unsigned char* p = chunk.data() + at;
            const auto self = static_cast<std::uint32_t>(pos + at);
            if (kind == "aligned") {
                for (std::uint32_t k = 0; k < unit; k += 4)
                    Put32(p + k, self + k);
            } else if (kind == "blocks16") {
                for (std::uint32_t k = 0; k < unit; k += 16) {
                    Put32(p + k, self + k);
                    Put32(p + k + 4, 0x200);
                    Put32(p + k + 8, 0);
                    Put32(p + k + 12, 0);
                }
            } else if (kind == "tiny") {
                Put32(p, self);
                Put32(p + 4, 0x200);
                Put32(p + 8, 16);
                Put32(p + 12, 0);
                std::memcpy(p + 16, kTiny, 16);
            } else {
                Put32(p, self);
                Put32(p + 4, 0x200);
                Put32(p + 8, 0x1F0);
                Put32(p + 12, 0);
                char* t = reinterpret_cast<char*>(p + 16);
                std::memcpy(t, "Subject: ", 9);
                for (int i = 9; i < 0x1F0 - 4; ++i)
                    t[i] = static_cast<char>('a' + (i + (pos + at) / unit) % 26);
                std::memcpy(t + 0x1F0 - 4, "\r\n\r\n", 4);
                std::memset(p + 16 + 0x1F0, 0, 0x10);
            }
        }
        if (std::fwrite(chunk.data(), 1, n, f) != n) {
            std::perror(argv[1]);
            return 1;
        }
    }
    if (std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
