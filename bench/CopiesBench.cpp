// What finding the deleted messages that are copies of mail still held costs a store save.
//
//   mendora-bench-copies --make STORE [--mailboxes M] [--messages N] [--seed S]
//   mendora-bench-copies STORE --baseline CLI [--cli PATH] [--format mbox|eml|dbx] [--repeat R]
//                        [--out PARENT] [--each]
//
// --make writes a store of moved and trashed mail (MakeMovedMailStore in tests/support): M
// mailboxes (default 4) of N messages (default 25 000), 30 % of them deleted, half of those
// copies of a message another folder lists, a tenth near copies (one line changed), and a
// quarter of the deleted ones of three blocks or more with a block that later mail took over.
//
// Otherwise it reads the store once into the page cache and runs three saves once untimed,
// then R rounds (default 5) in which they take turns, so that a slow spell of the machine falls
// on all of them:
//
//   baseline  CLI save STORE --format F --out DIR: a build without the comparison (the one the
//             comparison is measured against)
//   compared  mendora-cli save STORE --format F --keep-copies --out DIR: the comparison made,
//             every message written; its tree must be the baseline's, byte for byte
//   default   mendora-cli save STORE --format F --out DIR: the comparison made, the copies left
//             out, the deleted messages written once every mailbox is recovered
//
// Each is a child process with its output to /dev/null: its wall-clock time from the start to
// the wait, its processor time and peak resident set from wait4. Every output folder is made
// fresh in PARENT (default: a temp folder under TMPDIR or /tmp) and deleted after its step, not
// timed. Prints the median and best wall clock, the median processor time and the peak of each,
// the ratios to the baseline, and the target: the comparison adds at most 5 % (compared and
// default ≤ 1.05 × baseline). --each prints every run's figures to standard error.
//
// PATH defaults to the mendora-cli of the same build, ../src/cli/mendora-cli from this program.
#include "ChildRun.h"
#include "MovedMailStore.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mendora::bench::RunCommand;
using mendora::bench::RunFigures;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
    std::string name;
    std::vector<RunFigures> runs;

    std::vector<double> Walls() const
    {
        std::vector<double> v;
        for (const RunFigures& f : runs)
            v.push_back(f.wall);
        return v;
    }
    double MedianWall() const { return Median(Walls()); }
    double BestWall() const
    {
        const std::vector<double> v = Walls();
        return *std::min_element(v.begin(), v.end());
    }
    double MedianCpu() const
    {
        std::vector<double> v;
        for (const RunFigures& f : runs)
            v.push_back(f.cpu);
        return Median(v);
    }
    double PeakMb() const
    {
        long peak = 0;
        for (const RunFigures& f : runs)
            peak = std::max(peak, f.rssKiB);
        return static_cast<double>(peak) / 1024.0;
    }
};

// Every file below dir with its bytes' size and a checksum, to compare two saved trees.
std::map<std::string, std::pair<std::uintmax_t, std::uint64_t>> Tree(const fs::path& dir)
{
    std::map<std::string, std::pair<std::uintmax_t, std::uint64_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file())
            continue;
        std::uint64_t sum = 1469598103934665603ull;
        std::vector<char> buffer(1 << 16);
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            for (ssize_t i = 0; i < n; ++i)
                sum = (sum ^ static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)])) * 1099511628211ull;
        if (fd >= 0)
            ::close(fd);
        out[fs::relative(e.path(), dir).string()] = {e.file_size(), sum};
    }
    return out;
}

std::uintmax_t Bytes(const std::map<std::string, std::pair<std::uintmax_t, std::uint64_t>>& tree)
{
    std::uintmax_t n = 0;
    for (const auto& [path, f] : tree)
        n += f.first;
    return n;
}

bool ReadIntoCache(const fs::path& store)
{
    std::vector<char> buffer(1 << 20);
    for (const auto& e : fs::directory_iterator(store)) {
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
    return true;
}

bool ParseNumber(std::string_view text, unsigned long long& value)
{
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && ptr == end;
}

int Usage()
{
    std::fprintf(stderr, "usage: mendora-bench-copies --make STORE [--mailboxes M] [--messages N] [--seed S]\n"
                         "       mendora-bench-copies STORE --baseline CLI [--cli PATH] [--format mbox|eml|dbx]\n"
                         "                            [--repeat R] [--out PARENT] [--each]\n");
    return 2;
}

int Make(const std::string& store, unsigned long long mailboxes, unsigned long long messages,
         unsigned long long seed)
{
    std::error_code ec;
    if (!fs::create_directories(store, ec) || ec) {
        std::fprintf(stderr, "cannot create %s (it must not exist yet)\n", store.c_str());
        return 1;
    }
    mendora::test::BuiltStore built = mendora::test::MakeMovedMailStore(
        static_cast<std::uint32_t>(seed), static_cast<std::size_t>(mailboxes), static_cast<std::size_t>(messages));
    built.Write(store);
    std::printf("%s: %llu mailboxes of %llu messages, %zu deleted copies (%zu of them whole enough to be found), "
                "%zu near copies\n",
                store.c_str(), mailboxes, messages, built.copies.size(), built.FindableCopies().size(),
                built.nearCopies.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string store, baseline, cli, format = "mbox", parent, make;
    unsigned long long repeat = 5, mailboxes = 4, messages = 25000, seed = 1;
    bool each = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool value = i + 1 < args.size();
        unsigned long long* number = a == "--repeat"      ? &repeat
                                     : a == "--mailboxes" ? &mailboxes
                                     : a == "--messages"  ? &messages
                                     : a == "--seed"      ? &seed
                                                          : nullptr;
        std::string* text = a == "--make" ? &make : a == "--baseline" ? &baseline : a == "--cli" ? &cli
                          : a == "--format" ? &format : a == "--out" ? &parent : nullptr;
        if (number && value) {
            if (!ParseNumber(args[++i], *number))
                return Usage();
        } else if (text && value) {
            *text = args[++i];
        } else if (a == "--each") {
            each = true;
        } else if (store.empty() && !a.starts_with("--")) {
            store = a;
        } else {
            return Usage();
        }
    }
    if (!make.empty())
        return store.empty() ? Make(make, mailboxes, messages, seed) : Usage();
    if (store.empty() || baseline.empty() || repeat == 0 || (format != "mbox" && format != "eml" && format != "dbx"))
        return Usage();
    if (cli.empty()) {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        cli = (self.parent_path() / "../src/cli/mendora-cli").lexically_normal().string();
    }
    if (!ReadIntoCache(store)) {
        std::fprintf(stderr, "cannot read %s\n", store.c_str());
        return 1;
    }
    std::error_code ec;
    const fs::path work = parent.empty() ? fs::temp_directory_path() / ("mendora-bench-copies-" + std::to_string(::getpid()))
                                         : fs::path(parent) / ("mendora-bench-copies-" + std::to_string(::getpid()));
    fs::create_directories(work, ec);

    std::vector<Series> series = {{"baseline", {}}, {"compared", {}}, {"default", {}}};
    const auto command = [&](std::size_t k, const fs::path& out) {
        std::vector<std::string> c = {k == 0 ? baseline : cli, "save", store, "--format", format};
        if (k == 1)
            c.push_back("--keep-copies");
        c.push_back("--out");
        c.push_back(out.string());
        return c;
    };
    // Once untimed: the trees, to check that the comparison changes nothing but what it leaves out.
    std::vector<std::map<std::string, std::pair<std::uintmax_t, std::uint64_t>>> trees;
    for (std::size_t k = 0; k < series.size(); ++k) {
        const fs::path out = work / series[k].name;
        fs::remove_all(out, ec);
        RunFigures f;
        std::string error;
        if (!RunCommand(command(k, out), f, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        trees.push_back(Tree(out));
        fs::remove_all(out, ec);
    }
    if (trees[1] != trees[0]) {
        std::fprintf(stderr, "the save with --keep-copies wrote another tree than the baseline\n");
        return 1;
    }
    for (std::size_t round = 0; round < repeat; ++round) {
        for (std::size_t k = 0; k < series.size(); ++k) {
            const fs::path out = work / series[k].name;
            fs::remove_all(out, ec);
            ::sync();
            RunFigures f;
            std::string error;
            if (!RunCommand(command(k, out), f, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            series[k].runs.push_back(f);
            if (each)
                std::fprintf(stderr, "round %zu %-9s %.2f s wall, %.2f s cpu, %.0f MB\n", round + 1,
                             series[k].name.c_str(), f.wall, f.cpu, static_cast<double>(f.rssKiB) / 1024.0);
            fs::remove_all(out, ec);
        }
    }
    fs::remove_all(work, ec);

    std::printf("store %s, --format %s, %llu rounds\n", store.c_str(), format.c_str(), repeat);
    std::printf("  written: baseline and compared %ju bytes in %zu files, default %ju bytes in %zu files\n",
                Bytes(trees[0]), trees[0].size(), Bytes(trees[2]), trees[2].size());
    for (const Series& s : series)
        std::printf("  %-9s median %.2f s (best %.2f s), processor %.2f s, peak %.0f MB\n", s.name.c_str(),
                    s.MedianWall(), s.BestWall(), s.MedianCpu(), s.PeakMb());
    const double compared = series[1].MedianWall() / series[0].MedianWall();
    const double def = series[2].MedianWall() / series[0].MedianWall();
    std::printf("  compared / baseline: %.3f (processor %.3f)\n", compared, series[1].MedianCpu() / series[0].MedianCpu());
    std::printf("  default / baseline:  %.3f (processor %.3f)\n", def, series[2].MedianCpu() / series[0].MedianCpu());
    std::printf("  target: the comparison adds at most 5 %%: compared %s, default %s\n",
                compared <= 1.05 ? "met" : "NOT met", def <= 1.05 ? "met" : "NOT met");
    return 0;
}
