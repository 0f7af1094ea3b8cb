// Times the search of a file for mailboxes (what scan --carve does before it recovers them).
//
//   mendora-bench-carve IMAGE [--repeat R] [--no-warm]
//       Runs the search R times (default 3) and prints the best and the median time, the
//       throughput in GB/s, the time of the same reads without the search (the floor), the block
//       headers and mailboxes found and the process's peak resident set size. Unless --no-warm,
//       the file is read once first so that it is in the page cache.
//
//   mendora-bench-carve --make IMAGE --size BYTES [--random SEED]
//       Writes an image of BYTES bytes that holds no mail: sparse (reads give zeros) or, with
//       --random, pseudo-random bytes. IMAGE must not exist yet.
#include "dbx/Carve.h"
#include "dbx/SourceFile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

int Usage()
{
    std::fputs("usage: mendora-bench-carve IMAGE [--repeat R] [--no-warm]\n"
               "       mendora-bench-carve --make IMAGE --size BYTES [--random SEED]\n",
               stderr);
    return 2;
}

long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int Make(const std::string& path, std::uint64_t size, bool random, std::uint64_t seed)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        return 1;
    }
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (ok && random) {
        // xorshift64*: fast, and the same seed gives the same file.
        std::uint64_t x = seed ? seed : 1;
        std::vector<std::uint64_t> chunk(std::size_t{1} << 20);
        for (std::uint64_t at = 0; ok && at < size;) {
            for (std::uint64_t& w : chunk) {
                x ^= x >> 12;
                x ^= x << 25;
                x ^= x >> 27;
                w = x * 0x2545F4914F6CDD1DULL;
            }
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size() * 8, size - at));
            ok = ::pwrite(fd, chunk.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
            at += n;
        }
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        std::perror(path.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string image, make;
    std::uint64_t size = 0, seed = 0;
    bool random = false, warm = true;
    unsigned repeat = 3;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto value = [&]() -> std::string_view { return i + 1 < args.size() ? args[++i] : ""; };
        if (args[i] == "--make")
            make = value();
        else if (args[i] == "--size")
            size = std::strtoull(std::string(value()).c_str(), nullptr, 10);
        else if (args[i] == "--random") {
            random = true;
            seed = std::strtoull(std::string(value()).c_str(), nullptr, 10);
        } else if (args[i] == "--repeat")
            repeat = static_cast<unsigned>(std::strtoul(std::string(value()).c_str(), nullptr, 10));
        else if (args[i] == "--no-warm")
            warm = false;
        else if (image.empty() && !args[i].starts_with("-"))
            image = args[i];
        else
            return Usage();
    }
    if (!make.empty())
        return size > 0 && image.empty() ? Make(make, size, random, seed) : Usage();
    if (image.empty() || repeat == 0)
        return Usage();

    mendora::CSourceFile file;
    if (!file.Open(image)) {
        std::fprintf(stderr, "%s: %s\n", image.c_str(), file.OpenError().c_str());
        return 1;
    }
    const double gb = static_cast<double>(file.Length()) / 1e9;

    // The floor: the same windows read and nothing done with them.
    std::vector<std::uint8_t> window(mendora::CCarveScan::kWindow + 32);
    const auto readAll = [&] {
        for (std::uint64_t pos = 0; pos < file.Length(); pos += mendora::CCarveScan::kWindow)
            file.ReadAt(pos, window.data(), window.size());
    };
    if (warm)
        readAll();
    const Clock::time_point f0 = Clock::now();
    readAll();
    const double floor = Seconds(f0, Clock::now());
    std::vector<std::uint8_t>().swap(window);

    std::vector<double> times;
    std::size_t blocks = 0, mailboxes = 0;
    for (unsigned r = 0; r < repeat; ++r) {
        mendora::CCarveScan scan;
        const Clock::time_point t0 = Clock::now();
        scan.Scan(file);
        mailboxes = scan.Mailboxes(file).size();
        times.push_back(Seconds(t0, Clock::now()));
        blocks = scan.Blocks().size();
    }
    std::sort(times.begin(), times.end());
    const double best = times.front();
    const double median = times[times.size() / 2];
    std::printf("file           %s (%.3f GB)\n", image.c_str(), gb);
    std::printf("search         best %.3f s, median %.3f s over %u runs\n", best, median, repeat);
    std::printf("throughput     best %.2f GB/s, median %.2f GB/s\n", gb / best, gb / median);
    std::printf("reads alone    %.3f s (%.2f GB/s)\n", floor, gb / floor);
    std::printf("found          %zu block headers, %zu mailboxes\n", blocks, mailboxes);
    std::printf("peak RSS       %.1f MB\n", static_cast<double>(PeakRssKiB()) / 1024.0);
    return 0;
}
