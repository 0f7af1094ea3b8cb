// Times the search for mailboxes (dbx/FindMailboxes.h) over a large folder tree, as an old disk
// holds it:
//
//   mendora-bench-find [--files N] [--repeat R] [--dir PARENT] [--cli PATH] [--keep]
//
// Makes a tree of N files (default 100 000) in a fresh folder inside PARENT (default TMPDIR or
// /tmp): folders nested up to eight deep, a few dozen files each, of a few dozen bytes (some of
// them starting like a store file and no more); three Outlook Express stores where Windows XP
// keeps them (folder list, four mailboxes, the POP3 list) and five loose mailboxes under names
// that say nothing. Then it searches the tree R times (default 5) in this process and R times
// with `mendora-cli find DIR --json` (PATH, default the mendora-cli of the same build), the two
// taking turns, and prints the median and best of each, the files searched per second and what
// was found against what was planted. The tree was just written, so it is in the page cache: a
// disk read for the first time is slower by what its device takes to read the folders. The tree
// is deleted afterwards unless --keep.
#include "FolderListBuilder.h"
#include "MailboxBuilder.h"
#include "dbx/DbxHeader.h"
#include "dbx/FindMailboxes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    unsigned files = 100000;
    int repeat = 5;
    std::string parent;
    std::string cli;
    bool keep = false;
};

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> SmallMailbox(unsigned messages, unsigned seed)
{
    std::mt19937 rng(seed);
    mendora::test::CMailboxWriter writer;
    for (unsigned i = 0; i < messages; ++i)
        writer.AddMessage(mendora::test::MakeMessageText(rng, i + 1));
    return writer.Build();
}

struct Tree {
    unsigned files = 0;
    unsigned folders = 0;
    unsigned stores = 0;
    unsigned loose = 0;
};

// The tree under top: what was planted in it and how many files and folders it has.
Tree MakeTree(const fs::path& top, unsigned files)
{
    std::mt19937 rng(42);
    Tree tree;
    const auto store = [&](const std::string& user) {
        const fs::path at = top / "Documents and Settings" / user / "Local Settings" / "Application Data" /
                            "Identities" / "{3C5A0E92-7B14-4D6F-A8E1-52F09B6D4C17}" / "Microsoft" / "Outlook Express";
        fs::create_directories(at);
        WriteFile(at / "Folders.dbx", mendora::test::BuildFolderList(mendora::test::FreshStoreFolders()).bytes);
        for (const char* name : {"Inbox.dbx", "Outbox.dbx", "Sent Items.dbx", "Deleted Items.dbx"})
            WriteFile(at / name, SmallMailbox(3, static_cast<unsigned>(rng())));
        std::vector<std::uint8_t> pop(64, 0);
        mendora::StoreU32LE(pop.data(), mendora::DbxHeader::kSignature);
        mendora::StoreU32LE(pop.data() + 4, mendora::DbxHeader::kMessageDatabase + 2);
        WriteFile(at / "Pop3uidl.dbx", pop);
        tree.files += 6;
        ++tree.stores;
    };
    for (const char* user : {"anna", "ben", "Administrator"})
        store(user);
    for (unsigned i = 0; i < 5; ++i) {
        const fs::path at = top / "Backup" / ("copy " + std::to_string(i));
        fs::create_directories(at);
        WriteFile(at / ("FILE" + std::to_string(1000 + i) + ".CHK"), SmallMailbox(2, 100 + i));
        ++tree.files;
        ++tree.loose;
    }
    // The rest: folders nested up to eight deep, a few dozen small files each.
    std::vector<fs::path> folders{top / "Program Files", top / "WINDOWS", top / "Documents and Settings" / "anna" / "My Documents"};
    std::vector<std::uint8_t> bytes(48);
    while (tree.files < files) {
        const fs::path parent = folders[rng() % folders.size()];
        const auto depth = static_cast<std::size_t>(std::distance(top.begin(), top.end()));
        const bool deeper = static_cast<std::size_t>(std::distance(parent.begin(), parent.end())) < depth + 8;
        const fs::path folder = deeper ? parent / ("folder " + std::to_string(folders.size())) : parent;
        fs::create_directories(folder);
        if (deeper)
            folders.push_back(folder);
        const unsigned count = std::min(files - tree.files, 10u + static_cast<unsigned>(rng() % 40));
        for (unsigned i = 0; i < count; ++i) {
            for (std::uint8_t& b : bytes)
                b = static_cast<std::uint8_t>(rng());
            if (rng() % 100 == 0) // starts like a store file, and is none
                mendora::StoreU32LE(bytes.data(), mendora::DbxHeader::kSignature);
            WriteFile(folder / ("file" + std::to_string(tree.files) + (i % 3 ? ".dll" : ".DBX")), bytes);
            ++tree.files;
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(top))
        tree.folders += entry.is_directory() ? 1 : 0;
    return tree;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string SelfDirectory()
{
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            o.files = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        else if (a == "--repeat" && i + 1 < argc)
            o.repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc)
            o.parent = argv[++i];
        else if (a == "--cli" && i + 1 < argc)
            o.cli = argv[++i];
        else if (a == "--keep")
            o.keep = true;
        else {
            std::fputs("usage: mendora-bench-find [--files N] [--repeat R] [--dir PARENT] [--cli PATH] [--keep]\n",
                       stderr);
            return 2;
        }
    }
    if (o.parent.empty())
        o.parent = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    if (o.cli.empty())
        o.cli = (fs::path(SelfDirectory()) / "../src/cli/mendora-cli").lexically_normal().string();
    const bool withCli = ::access(o.cli.c_str(), X_OK) == 0;

    std::string templ = (fs::path(o.parent) / "mendora-find-XXXXXX").string();
    if (!::mkdtemp(templ.data())) {
        std::fprintf(stderr, "mendora-bench-find: cannot make a folder in %s\n", o.parent.c_str());
        return 1;
    }
    const fs::path top = fs::path(templ) / "disk";
    const auto made = Clock::now();
    const Tree tree = MakeTree(top, o.files);
    std::printf("tree %s: %u files in %u folders (%u stores, %u loose mailboxes planted), made in %.1f s\n",
                top.c_str(), tree.files, tree.folders, tree.stores, tree.loose,
                std::chrono::duration<double>(Clock::now() - made).count());

    std::vector<double> inProcess, command;
    mendora::FindResult result;
    const std::string cli = "'" + o.cli + "' find '" + top.string() + "' --json >/dev/null";
    for (int r = 0; r < o.repeat; ++r) {
        auto start = Clock::now();
        result = mendora::FindMailboxes(top.string());
        inProcess.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (withCli) {
            start = Clock::now();
            if (std::system(cli.c_str()) != 0)
                std::fprintf(stderr, "mendora-bench-find: %s failed\n", cli.c_str());
            command.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    unsigned stores = 0, loose = 0;
    for (const mendora::FoundPlace& place : result.places)
        ++(place.kind == mendora::FoundPlace::Kind::Store ? stores : loose);
    const double median = Median(inProcess);
    std::printf("search in this process: median %.0f ms, best %.0f ms (%d runs), %.0f files/s; %llu files, "
                "%llu folders searched\n",
                median, *std::min_element(inProcess.begin(), inProcess.end()), o.repeat,
                median > 0 ? 1000.0 * static_cast<double>(result.totals.files) / median : 0.0,
                static_cast<unsigned long long>(result.totals.files),
                static_cast<unsigned long long>(result.totals.folders));
    if (withCli)
        std::printf("mendora-cli find DIR --json: median %.0f ms, best %.0f ms (%d runs)\n", Median(command),
                    *std::min_element(command.begin(), command.end()), o.repeat);
    std::printf("found %u stores and %u loose mailboxes: %s\n", stores, loose,
                stores == tree.stores && loose == tree.loose ? "as planted" : "NOT as planted");

    if (o.keep) {
        std::printf("kept %s\n", templ.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(templ, ec);
    }
    return stores == tree.stores && loose == tree.loose ? 0 : 1;
}
