// Times the whole command-line save of a mailbox against the floor its file system sets, and
// against the command-line scan of the same mailbox.
//
//   mendora-bench-full-save MAILBOX [--cli PATH] [--repeat R] [--out PARENT] [--each]
//
// Reads MAILBOX once so that it is in the page cache and runs `mendora-cli save MAILBOX --format
// eml` once untimed, noting how many .eml files it wrote and their sizes (its deleted messages
// may go into a subfolder). Then R rounds (default 5), in each of which these take turns, so
// that a slow spell of the machine falls on all of them:
//
//   floor     a bare loop in this process that creates, writes (one write of the noted size),
//             stamps (futimens) and closes as many files as the save wrote, all in one folder:
//             what the file system costs, which the .eml save cannot go below;
//   eml       mendora-cli save MAILBOX --format eml --out DIR
//   dbx       mendora-cli save MAILBOX --format dbx --out DIR
//   scan      mendora-cli scan MAILBOX --json (standard output to /dev/null)
//
// Each command is a child process with its output to /dev/null: its wall-clock time is taken
// from the start to the wait, its processor time (user and system) and peak resident set from
// wait4. The floor is timed the same way in this process. Every output folder is made fresh in
// PARENT (default: a temp folder under TMPDIR or /tmp) before its step and deleted after it, not
// timed. Prints the median and best wall clock, the median processor time and the peak resident
// set of each, the ratios and the targets. --each prints every run's figures to standard error.
// It also prints the .eml save's processor time spread over all the machine's cores against the
// floor: what eml save / floor would be were no core ever idle, the least it can be here unless
// the save's work itself shrinks.
//
// PATH defaults to the mendora-cli of the same build, ../src/cli/mendora-cli from this program.
#include "ChildRun.h"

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
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using mendora::bench::CpuSeconds;
using mendora::bench::RunCommand;
using mendora::bench::RunFigures;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The runs of one step over the rounds.
struct Series {
    const char* name;
    std::vector<RunFigures> runs;

    double MedianWall() const { return Median(Field(&RunFigures::wall)); }
    double BestWall() const
    {
        const auto v = Field(&RunFigures::wall);
        return *std::min_element(v.begin(), v.end());
    }
    double MedianCpu() const { return Median(Field(&RunFigures::cpu)); }
    double PeakMb() const
    {
        long peak = 0;
        for (const RunFigures& f : runs)
            peak = std::max(peak, f.rssKiB);
        return static_cast<double>(peak) / 1024.0;
    }

private:
    std::vector<double> Field(double RunFigures::*field) const
    {
        std::vector<double> v;
        for (const RunFigures& f : runs)
            v.push_back(f.*field);
        return v;
    }
};

std::string SelfDirectory()
{
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

// Reads the whole file once, so that the runs find it in the page cache. A small buffer: this
// process's own size counts in the peak of every command it starts (see RunCommand).
bool ReadIntoCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> buffer(1 << 20);
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0 || (got < 0 && errno == EINTR)) {
    }
    ::close(fd);
    return got == 0;
}

// The sizes of the .eml files under dir, its subfolders included.
bool EmlSizes(const fs::path& dir, std::vector<std::size_t>& sizes, std::string& error)
{
    sizes.clear();
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".eml") {
            const auto size = it->file_size(ec);
            if (ec)
                break;
            sizes.push_back(static_cast<std::size_t>(size));
        }
    }
    if (ec)
        error = "cannot read " + dir.string() + ": " + ec.message();
    return !ec;
}

// The floor: as many files as the .eml save wrote, of the same sizes, each created, written in
// one write, stamped and closed the way the save does it, all in dir (which exists and is empty).
// The bytes are any bytes: the file system does not look at them.
bool WriteFloor(const fs::path& dir, const std::vector<std::size_t>& sizes,
                const std::vector<char>& bytes, RunFigures& f, std::string& error)
{
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const Clock::time_point start = Clock::now();
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        error = "cannot open " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    char name[32];
    bool ok = true;
    for (std::size_t i = 0; i < sizes.size() && ok; ++i) {
        std::snprintf(name, sizeof name, "%06zu.eml", i + 1);
        const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = "cannot create " + std::string(name) + " in " + dir.string() + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        for (std::size_t off = 0; off < sizes[i] && ok;) {
            const ssize_t w = ::write(fd, bytes.data() + off, sizes[i] - off);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                error = "cannot write " + std::string(name) + " in " + dir.string() + ": " +
                        std::strerror(w < 0 ? errno : EIO);
                ok = false;
            }
            off += w > 0 ? static_cast<std::size_t>(w) : 0;
        }
        ::futimens(fd, times);
        if (::close(fd) != 0 && ok) {
            error = "cannot write " + std::string(name) + " in " + dir.string() + ": " + std::strerror(errno);
            ok = false;
        }
    }
    ::close(folder);
    f.wall = Seconds(start, Clock::now());
    ::getrusage(RUSAGE_SELF, &after);
    f.cpu = CpuSeconds(after) - CpuSeconds(before);
    f.rssKiB = after.ru_maxrss;
    return ok;
}

// Makes dir afresh: empty, whatever an earlier run left in it.
bool FreshFolder(const fs::path& dir, std::string& error)
{
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (::mkdir(dir.c_str(), 0700) != 0) {
        error = "cannot create " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

const char* Verdict(bool met)
{
    return met ? "met" : "NOT MET";
}

int Usage()
{
    std::fputs("usage: mendora-bench-full-save MAILBOX [--cli PATH] [--repeat R] [--out PARENT] [--each]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mailbox, cli, parent;
    int repeat = 5;
    bool each = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--repeat" && i + 1 < argc) {
            const std::string_view v = argv[++i];
            if (std::from_chars(v.data(), v.data() + v.size(), repeat).ec != std::errc() || repeat < 1)
                return Usage();
        } else if (a == "--cli" && i + 1 < argc) {
            cli = argv[++i];
        } else if (a == "--out" && i + 1 < argc) {
            parent = argv[++i];
        } else if (a == "--each") {
            each = true;
        } else if (!a.empty() && a[0] != '-' && mailbox.empty()) {
            mailbox = a;
        } else {
            return Usage();
        }
    }
    if (mailbox.empty())
        return Usage();
    if (cli.empty())
        cli = (fs::path(SelfDirectory()) / "../src/cli/mendora-cli").lexically_normal().string();
    if (::access(cli.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "mendora-bench-full-save: cannot run %s: %s\n", cli.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (!ReadIntoCache(mailbox)) {
        std::fprintf(stderr, "mendora-bench-full-save: cannot read %s: %s\n", mailbox.c_str(),
                     std::strerror(errno));
        return 1;
    }

    bool ownParent = false;
    if (parent.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/mendora-bench-full-save.XXXXXX";
        if (!::mkdtemp(templ.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        parent = templ;
        ownParent = true;
    }
    std::error_code ec;
    fs::path current; // the output folder of the step under way
    auto fail = [&](const std::string& error) {
        std::fprintf(stderr, "mendora-bench-full-save: %s\n", error.c_str());
        if (!current.empty())
            fs::remove_all(current, ec);
        if (ownParent)
            fs::remove_all(parent, ec);
        return 1;
    };
    auto save = [&](const fs::path& dir, const char* format) {
        return std::vector<std::string>{cli, "save", mailbox, "--format", format, "--out", dir.string()};
    };
    std::string error;

    // Untimed: the .eml save once, for the files of the floor; it also brings the command and its
    // libraries into the page cache.
    std::vector<std::size_t> sizes;
    {
        current = fs::path(parent) / "warm";
        RunFigures ignored;
        if (!FreshFolder(current, error) || !RunCommand(save(current, "eml"), ignored, error) ||
            !EmlSizes(current, sizes, error))
            return fail(error);
        fs::remove_all(current, ec);
        current.clear();
    }
    std::uintmax_t totalBytes = 0;
    for (const std::size_t s : sizes)
        totalBytes += s;
    const std::vector<char> bytes(sizes.empty() ? 1 : *std::max_element(sizes.begin(), sizes.end()), 'x');

    Series floor{"floor", {}}, eml{"save --format eml", {}}, dbx{"save --format dbx", {}},
        scan{"scan --json", {}};
    auto report = [&](int round, const Series& s) {
        const RunFigures& f = s.runs.back();
        if (each)
            std::fprintf(stderr, "round %d, %-17s  %.3f s wall, %.3f s CPU, %.1f MB peak\n", round,
                         s.name, f.wall, f.cpu, static_cast<double>(f.rssKiB) / 1024.0);
    };
    for (int round = 1; round <= repeat; ++round) {
        RunFigures f;
        current = fs::path(parent) / ("floor-" + std::to_string(round));
        if (!FreshFolder(current, error) || !WriteFloor(current, sizes, bytes, f, error))
            return fail(error);
        floor.runs.push_back(f);
        report(round, floor);
        fs::remove_all(current, ec);

        current = fs::path(parent) / ("eml-" + std::to_string(round));
        if (!FreshFolder(current, error) || !RunCommand(save(current, "eml"), f, error))
            return fail(error);
        eml.runs.push_back(f);
        report(round, eml);
        std::vector<std::size_t> written;
        if (!EmlSizes(current, written, error))
            return fail(error);
        if (written.size() != sizes.size())
            return fail("the .eml save wrote " + std::to_string(written.size()) + " files in round " +
                        std::to_string(round) + ", " + std::to_string(sizes.size()) + " the first time");
        fs::remove_all(current, ec);

        current = fs::path(parent) / ("dbx-" + std::to_string(round));
        if (!FreshFolder(current, error) || !RunCommand(save(current, "dbx"), f, error))
            return fail(error);
        dbx.runs.push_back(f);
        report(round, dbx);
        fs::remove_all(current, ec);
        current.clear();

        if (!RunCommand({cli, "scan", mailbox, "--json"}, f, error))
            return fail(error);
        scan.runs.push_back(f);
        report(round, scan);
    }
    if (ownParent)
        fs::remove_all(parent, ec);

    std::printf("mailbox              %s\n", mailbox.c_str());
    std::printf("command              %s\n", cli.c_str());
    std::printf("floor                %zu files in one folder, %ju bytes (%.1f MB), as the .eml save wrote them\n",
                sizes.size(), totalBytes, static_cast<double>(totalBytes) / 1e6);
    std::printf("runs                 %d each, taking turns, file in the page cache\n", repeat);
    std::printf("%-20s %10s %10s %10s %10s\n", "", "wall s", "(best)", "CPU s", "peak MB");
    for (const Series* s : {&floor, &eml, &dbx, &scan})
        std::printf("%-20s %10.3f %10.3f %10.3f %10.1f\n", s->name, s->MedianWall(), s->BestWall(),
                    s->MedianCpu(), s->PeakMb());
    std::printf("(wall clock and CPU: medians; peak: the largest of the runs, a command's including\n"
                " the %.1f MB this program held when it started it)\n",
                floor.PeakMb());

    const double emlRatio = floor.MedianWall() > 0 ? eml.MedianWall() / floor.MedianWall() : 0;
    const double dbxRatio = dbx.MedianWall() / scan.MedianWall();
    std::printf("eml save / floor     %.2f\n", emlRatio);
    std::printf("dbx save / scan      %.2f\n", dbxRatio);
    // The save's processor time spread over every core of the machine, against the floor: the
    // least eml save / floor can be here, with no core ever idle, unless the save does less work.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double cpuBound = floor.MedianWall() > 0 ? eml.MedianCpu() / cores / floor.MedianWall() : 0;
    std::printf("eml save CPU / %u cores / floor  %.2f  (the least eml save / floor can be with every core busy)\n",
                cores, cpuBound);
    std::printf("targets\n");
    std::printf("  save --format eml <= 1.25 x floor          %6.2f x   %s\n", emlRatio,
                Verdict(floor.MedianWall() > 0 && emlRatio <= 1.25));
    std::printf("  scan --json <= 2.0 s wall clock            %6.3f s   %s\n", scan.MedianWall(),
                Verdict(scan.MedianWall() <= 2.0));
    std::printf("  scan --json <= 3.0 CPU-seconds             %6.3f s   %s\n", scan.MedianCpu(),
                Verdict(scan.MedianCpu() <= 3.0));
    std::printf("  save --format eml peak < 200 MB            %6.1f MB  %s\n", eml.PeakMb(),
                Verdict(eml.PeakMb() < 200));
    std::printf("  scan --json peak < 200 MB                  %6.1f MB  %s\n", scan.PeakMb(),
                Verdict(scan.PeakMb() < 200));
    std::printf("  save --format dbx <= 1.5 x scan --json     %6.2f x   %s\n", dbxRatio,
                Verdict(dbxRatio <= 1.5));
    return 0;
}
