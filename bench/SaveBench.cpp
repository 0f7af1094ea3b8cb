// Times the .eml save of a recovered mailbox on its own, without the recovery run before it.
//
//   mendora-bench-save MAILBOX [--repeat R] [--out PARENT] [--each]
//
// Recovers MAILBOX once into a catalogue, as mendora-cli save does, then saves every row (oldest
// first, like the command-line program) as .eml files into a fresh folder R times (default 5),
// each into a new folder inside PARENT (default: a temp folder under TMPDIR or /tmp), which is
// deleted after each run and not timed. Prints the recovery time, the best and the median save
// time, files and bytes written, and the process's peak resident set size. --each prints every
// run's time to standard error.
#include "catalogue/Catalogue.h"
#include "catalogue/MimeService.h"
#include "catalogue/SaveWriters.h"
#include "dbx/DbxRecovery.h"
#include "dbx/RecoveryWorker.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <system_error>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

class CQuietObserver : public mendora::IRecoveryObserver {
public:
    bool openFailed = false;
    void OnStatusText(std::string_view) override {}
    void OnProgressPosition(int) override {}
    void OnMessageBox(std::string_view, std::string_view, unsigned) override { openFailed = true; }
};

long PeakRssKb()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int Usage()
{
    std::fputs("usage: mendora-bench-save MAILBOX [--repeat R] [--out PARENT] [--each]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace mendora;
    InitMimeService(); // before the scan's threads
    std::string mailbox;
    std::string parent;
    int repeat = 5;
    bool each = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--repeat" && i + 1 < argc) {
            const std::string_view v = argv[++i];
            if (std::from_chars(v.data(), v.data() + v.size(), repeat).ec != std::errc() || repeat < 1)
                return Usage();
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

    std::error_code ec;
    bool ownParent = false;
    if (parent.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/mendora-bench-save.XXXXXX";
        if (!::mkdtemp(templ.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        parent = templ;
        ownParent = true;
    }

    CDbxRecovery engine;
    CCatalogue catalogue;
    CQuietObserver observer;
    const Clock::time_point scanStart = Clock::now();
    {
        CCatalogueSink sink(catalogue);
        CRecoveryWorker worker;
        worker.Start(engine, mailbox, observer, sink);
        worker.Join();
    }
    const double scan = Seconds(scanStart, Clock::now());
    if (observer.openFailed) {
        std::fprintf(stderr, "cannot open %s\n", mailbox.c_str());
        return 1;
    }
    std::vector<RecoveredMessage> rows = catalogue.Rows();
    std::reverse(rows.begin(), rows.end());

    std::vector<double> times;
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    for (int run = 0; run < repeat; ++run) {
        const fs::path dir = fs::path(parent) / ("run-" + std::to_string(run));
        fs::remove_all(dir, ec);
        fs::create_directory(dir, ec);
        if (ec) {
            std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
            return 1;
        }
        SaveRequest request;
        request.format = SaveFormat::SaveAsEml;
        request.folder = dir.string();
        const Clock::time_point t0 = Clock::now();
        const SaveResult result = SaveMessages(engine, rows, request);
        const double t = Seconds(t0, Clock::now());
        if (!result.Ok()) {
            std::fprintf(stderr, "save failed: %s\n", result.error.c_str());
            return 1;
        }
        times.push_back(t);
        if (each)
            std::fprintf(stderr, "run %d: %.3f s\n", run + 1, t);
        if (run == 0) {
            files = result.files.size();
            for (const std::string& name : result.files)
                bytes += fs::file_size(dir / name, ec);
        }
        fs::remove_all(dir, ec);
    }
    if (ownParent)
        fs::remove_all(parent, ec);

    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::printf("mailbox              %s\n", mailbox.c_str());
    std::printf("rows                 %zu\n", rows.size());
    std::printf("recovery run         %.3f s (once, with the catalogue)\n", scan);
    std::printf("files written        %zu, %.1f MB\n", files, static_cast<double>(bytes) / 1e6);
    std::printf("save as .eml         %.3f s (median of %d; best %.3f) = %.0f files/s\n", median,
                repeat, sorted.front(), static_cast<double>(files) / median);
    std::printf("peak RSS             %.1f MB\n", static_cast<double>(PeakRssKb()) / 1024.0);
    return 0;
}
