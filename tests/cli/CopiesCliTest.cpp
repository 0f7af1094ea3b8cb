// Moved and trashed messages on the command line: the copies a scan marks, the copies a store
// save leaves out (and keeps when told), a single mailbox's own copies, and saving again into a
// folder that holds some of the messages.
#include "CliRunner.h"
#include "MboxReader.h"
#include "MovedMailStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

namespace mendora::test {
namespace {

namespace fs = std::filesystem;

using Result = CliResult;

// What scan STORE --json says of each mailbox: its rows' statuses and the copies among them.
struct ScannedStore {
    std::vector<std::string> files; // in the order listed
    std::map<std::string, std::size_t> existing, deleted;
    // (file, offset) of each copy -> (file, offset) of its original
    std::map<std::pair<std::string, std::uint32_t>, std::pair<std::string, std::uint32_t>> copies;
};

ScannedStore ParseStoreScan(const std::string& json)
{
    static const std::regex file(R"re(^  \{"file": "([^"]*)")re");
    static const std::regex row(
        R"re(^    \{"offset": (\d+), "status": "(\w+)".*?(?:, "copy_of": \{"mailbox": "([^"]*)", "offset": (\d+)\})?\},?$)re");
    ScannedStore out;
    std::size_t at = 0;
    while (at < json.size()) {
        std::size_t eol = json.find('\n', at);
        if (eol == std::string::npos)
            eol = json.size();
        const std::string line = json.substr(at, eol - at);
        at = eol + 1;
        std::smatch m;
        if (std::regex_search(line, m, file)) {
            out.files.push_back(m[1]);
        } else if (std::regex_match(line, m, row) && !out.files.empty()) {
            const std::string& f = out.files.back();
            ++(m[2] == "Deleted" ? out.deleted : out.existing)[f];
            if (m[3].matched)
                out.copies[{f, static_cast<std::uint32_t>(std::stoul(m[1]))}] = {m[3], static_cast<std::uint32_t>(std::stoul(m[4]))};
        }
    }
    return out;
}

std::size_t MboxCount(const std::string& path)
{
    return fs::exists(path) ? ReadMboxWithGMime(path).size() : 0;
}

std::size_t EmlCount(const std::string& folder)
{
    std::size_t n = 0;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder))
            n += e.path().extension() == ".eml" ? 1 : 0;
    return n;
}

// Everything below folder with its bytes, to tell what a save changed.
std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> out;
    for (const std::string& p : Paths(folder))
        out[p] = p.ends_with("/") ? std::string() : ReadFileBytes(folder + "/" + p);
    return out;
}

// A store written by MakeMovedMailStore, its mailboxes by folder name.
struct CStoreOnDisk {
    CScratchDir dir;
    std::string path;
    BuiltStore store;
    CStoreOnDisk(std::uint32_t seed, std::size_t mailboxes, std::size_t messages)
        : path(dir.File("Store")), store(MakeMovedMailStore(seed, mailboxes, messages))
    {
        fs::create_directory(path);
        store.Write(path);
    }
    // The copies the store holds as scan names them.
    std::map<std::pair<std::string, std::uint32_t>, std::pair<std::string, std::uint32_t>> Copies() const
    {
        std::map<std::pair<std::string, std::uint32_t>, std::pair<std::string, std::uint32_t>> out;
        for (const auto& [copy, original] : store.FindableCopies())
            out[{store.boxes[copy.mailbox].file, store.FirstBlock(copy)}] = {store.boxes[original.mailbox].file,
                                                                             store.FirstBlock(original)};
        return out;
    }
};

// "N deleted messages are copies of mail the store still holds (Inbox: a, ...)", the folders in
// the order the scan lists their mailboxes.
std::string Summary(const ScannedStore& scan, const std::map<std::string, std::string>& folderOf)
{
    std::map<std::string, std::size_t> byFile;
    for (const auto& [copy, original] : scan.copies)
        ++byFile[original.first];
    std::string list;
    for (const std::string& f : scan.files)
        if (byFile.count(f))
            list += (list.empty() ? "" : ", ") + folderOf.at(f) + ": " + std::to_string(byFile[f]);
    return std::to_string(scan.copies.size()) + " deleted messages are copies of mail the store still holds (" +
           list + ")";
}

const std::map<std::string, std::string> kFolderOf = {{"Inbox.dbx", "Inbox"},
                                                      {"Work.dbx", "Work"},
                                                      {"Deleted Items.dbx", "Deleted Items"},
                                                      {"Sent Items.dbx", "Sent Items"}};
// Where each folder's mbox file is saved in a store's tree.
const std::map<std::string, std::string> kMboxOf = {{"Inbox.dbx", "Local Folders.sbd/Inbox"},
                                                    {"Work.dbx", "Local Folders.sbd/Inbox.sbd/Work"},
                                                    {"Deleted Items.dbx", "Local Folders.sbd/Deleted Items"},
                                                    {"Sent Items.dbx", "Local Folders.sbd/Sent Items"}};

TEST(StoreCopiesCli, ScanMarksEveryCopyAndSaveLeavesThemOut)
{
    CStoreOnDisk s(9, 4, 80);
    const Result json = Cli("scan " + Quote(s.path) + " --json");
    ASSERT_EQ(json.exit, 0) << json.err;
    const ScannedStore scan = ParseStoreScan(json.out);
    ASSERT_EQ(scan.files.size(), 4u);
    EXPECT_EQ(scan.copies, s.Copies());
    ASSERT_GT(scan.copies.size(), 20u);
    const std::string summary = Summary(scan, kFolderOf);

    const Result table = Cli("scan " + Quote(s.path));
    ASSERT_EQ(table.exit, 0) << table.err;
    EXPECT_TRUE(table.out.ends_with("\n" + summary + "\n")) << table.out;
    for (const std::string& f : scan.files) {
        std::size_t n = 0;
        for (const auto& [copy, original] : scan.copies)
            n += copy.first == f ? 1 : 0;
        SCOPED_TRACE(f);
        const std::size_t line = table.out.find("\n" + f + " ");
        ASSERT_NE(line, std::string::npos);
        const std::string note = "  (" + std::to_string(n) + (n == 1 ? " copy)" : " copies)");
        EXPECT_EQ(table.out.substr(line, table.out.find('\n', line + 1) - line).ends_with(note), n > 0);
    }

    // The store saved: every listed message, and the deleted ones but the copies.
    CScratchDir out;
    const Result mbox = Cli("save " + Quote(s.path) + " --format mbox --out " + out.File("mbox"));
    ASSERT_EQ(mbox.exit, 0) << mbox.err;
    EXPECT_TRUE(mbox.out.ends_with("\n" + summary + "; not saved again\n")) << mbox.out;
    for (const std::string& f : scan.files) {
        SCOPED_TRACE(f);
        std::size_t copies = 0;
        for (const auto& [copy, original] : scan.copies)
            copies += copy.first == f ? 1 : 0;
        const std::string main = out.File("mbox/" + kMboxOf.at(f));
        EXPECT_EQ(MboxCount(main), scan.existing.at(f));
        EXPECT_EQ(MboxCount(main + ".sbd/Recovered deleted"), scan.deleted.at(f) - copies);
    }

    // Kept when told: every deleted message is saved.
    const Result eml = Cli("save " + Quote(s.path) + " --format eml --keep-copies --out " + out.File("eml"));
    ASSERT_EQ(eml.exit, 0) << eml.err;
    EXPECT_TRUE(eml.out.ends_with("\n" + summary + "; saved as well\n")) << eml.out;
    for (const std::string& f : scan.files) {
        SCOPED_TRACE(f);
        std::string folder = kMboxOf.at(f);
        for (std::size_t at; (at = folder.find(".sbd")) != std::string::npos;)
            folder.erase(at, 4);
        EXPECT_EQ(EmlCount(out.File("eml/" + folder)), scan.existing.at(f));
        EXPECT_EQ(EmlCount(out.File("eml/" + folder + "/Recovered deleted")), scan.deleted.at(f));
    }
}

TEST(StoreCopiesCli, TheClientsOwnFolderList)
{
    // Inbox.dbx, which the client's own Folders.dbx names, and Work.dbx, which it does not.
    CStoreOnDisk s(4, 2, 40);
    const std::string real = std::string(MENDORA_REAL_MAILBOXES) + "/Folders.dbx";
    if (!fs::exists(real))
        GTEST_SKIP() << "real mailboxes not found at " << MENDORA_REAL_MAILBOXES;
    fs::remove(s.path + "/Folders.dbx");
    fs::copy_file(real, s.path + "/Folders.dbx");

    const ScannedStore scan = ParseStoreScan(Cli("scan " + Quote(s.path) + " --json").out);
    EXPECT_EQ(scan.files, (std::vector<std::string>{"Inbox.dbx", "Work.dbx"}));
    EXPECT_EQ(scan.copies, s.Copies());
    CScratchDir out;
    const Result r = Cli("save " + Quote(s.path) + " --format mbox --out " + out.Path());
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("\n" + Summary(scan, kFolderOf) + "; not saved again\n")) << r.out;
    std::size_t workCopies = 0;
    for (const auto& [copy, original] : scan.copies)
        workCopies += copy.first == "Work.dbx" ? 1 : 0;
    EXPECT_EQ(MboxCount(out.File("Work.sbd/Recovered deleted")), scan.deleted.at("Work.dbx") - workCopies);
}

TEST(MailboxCopiesCli, AMailboxsOwnCopiesMarkedAndLeftOutWhenTold)
{
    // Listed mail, then deleted copies of some of it and deleted mail of its own.
    CMailboxWriter writer;
    std::mt19937 rng(31);
    std::vector<std::string> listed;
    for (unsigned i = 0; i < 6; ++i) {
        listed.push_back(MakeMessageText(rng, i));
        writer.AddMessage(listed.back());
    }
    for (unsigned i = 0; i < 6; ++i)
        writer.AddMessage(i < 4 ? listed[i] : MakeMessageText(rng, 50 + i), true);
    CScratchDir dir;
    const std::string mailbox = dir.File("Inbox.dbx");
    writer.Write(mailbox);
    const auto& m = writer.Messages();

    const Result json = Cli("scan " + Quote(mailbox) + " --json");
    ASSERT_EQ(json.exit, 0) << json.err;
    for (unsigned i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const std::string row = "{\"offset\": " + std::to_string(m[6 + i].firstBlock) + ", ";
        const std::size_t at = json.out.find(row);
        ASSERT_NE(at, std::string::npos);
        const std::string line = json.out.substr(at, json.out.find('\n', at) - at);
        const std::string copyOf = ", \"copy_of\": {\"mailbox\": \"" + mailbox + "\", \"offset\": " +
                                   std::to_string(m[i].firstBlock) + "}}";
        EXPECT_EQ(line.find(copyOf) != std::string::npos, i < 4) << line;
    }
    const Result table = Cli("scan " + Quote(mailbox));
    EXPECT_TRUE(table.out.ends_with("Repairing  done..\n4 deleted messages are copies of mail the mailbox still holds\n"))
        << table.out;
    EXPECT_NE(table.out.find("  copy of " + std::to_string(m[0].firstBlock) + "\n"), std::string::npos);

    // A save keeps every row unless told to skip the copies.
    CScratchDir out;
    Result r = Cli("save " + Quote(mailbox) + " --format mbox --out " + out.File("all"));
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(MboxCount(out.File("all/Inbox")), 12u);
    EXPECT_EQ(r.out.find("copies"), std::string::npos);
    r = Cli("save " + Quote(mailbox) + " --format mbox --skip-copies --out " + out.File("skip"));
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("Emails          :  8\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("4 deleted messages are copies of mail the mailbox still holds; not saved again\n"))
        << r.out;
    // The same messages as the save of every row, in the same order, but the copies.
    std::vector<std::string> all, got;
    for (const MboxMessage& mm : ReadMboxWithGMime(out.File("all/Inbox")))
        all.push_back(UndoMboxrdQuoting(mm.text));
    for (const MboxMessage& mm : ReadMboxWithGMime(out.File("skip/Inbox")))
        got.push_back(UndoMboxrdQuoting(mm.text));
    ASSERT_EQ(got.size(), 8u);
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(got[i], LineEndsAside(m[i].text)); // the listed ones first, in order
    std::size_t k = 6;
    for (std::size_t i = 6; i < got.size(); ++i) {
        while (k < all.size() && all[k] != got[i])
            ++k;
        EXPECT_LT(k, all.size()) << "not saved, or out of order: " << i;
    }

    for (const char* args : {"--keep-copies --skip-copies", "--carve --keep-copies"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Cli("save " + Quote(mailbox) + " --format mbox " + args + " --out " + out.File("x")).exit, 2);
    }
}

TEST(SaveAgainCli, OnlyWhatIsNotThereYetIsWritten)
{
    // A store saved without one of its mailboxes, then with it.
    CStoreOnDisk s(5, 3, 30);
    const std::string later = s.dir.File("Deleted Items.dbx");
    fs::rename(s.path + "/Deleted Items.dbx", later);
    CScratchDir out;
    const std::string save = "save " + Quote(s.path) + " --format eml --out " + out.Path();
    ASSERT_EQ(Cli(save).exit, 0);
    const auto first = Snapshot(out.Path());

    // Interrupted: some files are missing. Saved again, they are back, and nothing else changed.
    const std::string inbox = out.File("Local Folders/Inbox");
    std::vector<fs::path> removed;
    for (const auto& e : fs::directory_iterator(inbox))
        if (e.path().extension() == ".eml" && removed.size() < 3)
            removed.push_back(e.path());
    for (const fs::path& p : removed)
        fs::remove(p);
    Result r = Cli(save);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Snapshot(out.Path()), first);
    const std::size_t inboxAt = r.out.find("Folder          :  Local Folders/Inbox\n");
    ASSERT_NE(inboxAt, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Emails          :  3\n", inboxAt), r.out.find("Emails", inboxAt)) << r.out;

    // The mailbox added: its folder is all that is new.
    fs::rename(later, s.path + "/Deleted Items.dbx");
    r = Cli(save);
    ASSERT_EQ(r.exit, 0) << r.err;
    auto now = Snapshot(out.Path());
    std::map<std::string, std::string> added;
    for (auto it = now.begin(); it != now.end();) {
        if (it->first.starts_with("Local Folders/Deleted Items/")) {
            added.insert(*it);
            it = now.erase(it);
        } else {
            ++it;
        }
    }
    EXPECT_EQ(now, first);
    EXPECT_GT(added.size(), 10u);
}

} // namespace
} // namespace mendora::test
