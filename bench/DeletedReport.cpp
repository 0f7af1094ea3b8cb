// Reports how much of the deleted mail of a builder-made mailbox a recovery gives back: the mix
// of plain, HTML and base64-attachment messages of MakeDeletedMix, 30 % deleted the way the mail
// client deletes, a quarter of the deleted ones with three blocks or more with one head, middle
// or tail block taken over by later mail.
//
//   mendora-report-deleted [--messages N] [--seeds K] [--first-seed S] [--raw] [--each]
//                          [--damage no-index|cut=N|cut-in-noise=N|shuffled=PIECE] [--style oe6]
//
// Builds K mailboxes (seeds S, S+1, ...; default 1 mailbox of 300 messages, seed 1) in a fresh
// temp folder, recovers each as the command line does, measures the rows against what the
// builder wrote, and prints the sums over all of them (with --each, each mailbox's report too).
// --damage damages each file first: no-index zeroes its index root; cut=N cuts off its first N
// bytes and cut-in-noise=N puts the rest between random bytes; shuffled=PIECE cuts it into
// pieces of PIECE bytes and lays them out of order between random bytes. The cut files and those
// in noise are recovered as `scan --carve` does. --style oe6 makes the mail as Outlook Express 6
// wrote it (see MakeOutlookExpress6Text).
#include "Damage.h"
#include "MailboxBuilder.h"
#include "RecoveryQuality.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace mendora::test;

namespace {

bool ParseNumber(std::string_view text, unsigned long long max, unsigned long long& value)
{
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end && value <= max;
}

int Usage()
{
    std::cerr << "usage: mendora-report-deleted [--messages N] [--seeds K] [--first-seed S] [--raw] "
                 "[--each] [--damage no-index|cut=N|cut-in-noise=N|shuffled=PIECE] [--style oe6]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long long messages = 300, seeds = 1, firstSeed = 1;
    bool raw = false, each = false;
    std::string_view damage;
    MailStyle style = MailStyle::Plain;
    unsigned long long damageSize = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        unsigned long long* number = nullptr;
        unsigned long long max = 0;
        if (a == "--raw") {
            raw = true;
        } else if (a == "--each") {
            each = true;
        } else if (a == "--style" && i + 1 < argc) {
            if (std::string_view(argv[++i]) != "oe6")
                return Usage();
            style = MailStyle::OutlookExpress6;
        } else if (a == "--damage" && i + 1 < argc) {
            const std::string_view d = argv[++i];
            const std::size_t eq = d.find('=');
            damage = d.substr(0, eq);
            if (eq != std::string_view::npos && !ParseNumber(d.substr(eq + 1), 1ull << 30, damageSize))
                return Usage();
            if (damage != "no-index" && damage != "cut" && damage != "cut-in-noise" && damage != "shuffled")
                return Usage();
            if (damage == "shuffled" && damageSize == 0)
                return Usage();
        } else if (a == "--messages") {
            number = &messages;
            max = 1000000;
        } else if (a == "--seeds") {
            number = &seeds;
            max = 10000;
        } else if (a == "--first-seed") {
            number = &firstSeed;
            max = 0xFFFFFFFFull;
        } else {
            return Usage();
        }
        if (number && (++i >= argc || !ParseNumber(argv[i], max, *number)))
            return Usage();
    }
    if (messages == 0 || seeds == 0)
        return Usage();

    std::string templ = (std::filesystem::temp_directory_path() / "mendora-report-XXXXXX").string();
    if (!::mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = templ + "/mix.dbx";
    RecoveryQuality sum;
    for (unsigned long long k = 0; k < seeds; ++k) {
        const auto seed = static_cast<std::uint32_t>(firstSeed + k);
        CMailboxWriter writer = MakeDeletedMix(seed, messages, style);
        std::vector<std::uint8_t> file = writer.Build();
        std::vector<WrittenMessage> written = writer.Messages();
        bool carve = true;
        if (damage == "no-index") {
            ZeroIndexRoot(file);
            carve = false;
        } else if (damage == "cut") {
            file = CutFront(file, damageSize, written);
        } else if (damage == "cut-in-noise") {
            file = InNoise(CutFront(file, damageSize, written), seed);
        } else if (damage == "shuffled") {
            file = ShuffledPieces(file, damageSize, seed);
        } else {
            carve = false;
        }
        WriteFile(path, file);
        const RecoveryQuality q =
            MeasureRecovery(written, carve ? RecoverCarvedRows(path, raw) : RecoverRows(path, raw));
        if (each)
            std::cout << "== seed " << seed << "\n" << q.Report() << "\n";
        sum.Merge(q);
    }
    std::filesystem::remove_all(templ);
    std::cout << "== " << seeds << " mailbox" << (seeds == 1 ? "" : "es") << " of " << messages
              << " messages, seeds " << firstSeed << ".." << firstSeed + seeds - 1
              << (style == MailStyle::OutlookExpress6 ? " as Outlook Express 6 wrote them" : "")
              << (raw ? ", as stored (--raw)" : ", repaired")
              << (damage.empty() ? "" : ", damage ") << damage;
    if (damageSize)
        std::cout << "=" << damageSize;
    std::cout << "\n"
              << sum.Report();
    return 0;
}
