// Whole stores on the command line: a store made of the mail client's own folder list with our
// builder's mailboxes under it, saved as mbox and read back with GMime's mbox parser and with
// Python's mailbox module, and as .eml files, folder by folder; and its scan.
#include "CliRunner.h"
#include "FolderListBuilder.h"
#include "MboxReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace mendora::test {
namespace {

namespace fs = std::filesystem;

using Result = CliResult;

// A message whose body has lines a mail reader could take for the start of the next message.
std::string FromLinesMessage()
{
    return "From: Anna Berg <anna@example.net>\r\nTo: ben@example.org\r\nSubject: From lines\r\n"
           "Date: Tue, 3 Jun 2003 10:00:00 +0000\r\n\r\n"
           "From the harbour we went on.\r\n>From what I hear, it rained.\r\n>>From there: home.\r\n"
           "From\r\nFrom \r\n";
}

// The store: the client's own Folders.dbx naming Inbox.dbx and Outbox.dbx (and other folders
// without files), our builder's Inbox.dbx and Outbox.dbx with listed and deleted mail, a mailbox
// that no folder names, and the client's Offline.dbx, which is no mailbox.
struct CTestStore {
    CScratchDir dir;
    std::string path;
    struct Box {
        std::string file;
        std::vector<std::string> existing; // texts of the listed messages, in order
        std::size_t deleted = 0;
    };
    std::vector<Box> boxes;
    bool ok = false;

    CTestStore() : path(dir.File("Store"))
    {
        const std::string real = MENDORA_REAL_MAILBOXES;
        if (!fs::exists(real + "/Folders.dbx"))
            return;
        fs::create_directory(path);
        fs::copy_file(real + "/Folders.dbx", path + "/Folders.dbx");
        fs::copy_file(real + "/Offline.dbx", path + "/Offline.dbx");
        std::mt19937 rng(41);
        Add("Inbox.dbx", 40, rng, true);
        Add("Outbox.dbx", 6, rng, false);
        Add("Archive 2003.dbx", 12, rng, false);
        ok = true;
    }
    void Add(const std::string& file, unsigned count, std::mt19937& rng, bool fromLines)
    {
        CMailboxWriter w;
        w.SetScatterPercent(30, static_cast<std::uint32_t>(count));
        Box box{file, {}, 0};
        for (unsigned i = 0; i < count; ++i) {
            std::string text = fromLines && i == 3 ? FromLinesMessage() : MakeMessageText(rng, i);
            const bool deleted = i % 4 == 1;
            if (deleted)
                ++box.deleted;
            else
                box.existing.push_back(text);
            w.AddMessage(std::move(text), deleted);
        }
        w.Write(path + "/" + file);
        boxes.push_back(std::move(box));
    }
    // Every file of the store with its bytes, to show that nothing was written there.
    std::map<std::string, std::string> Snapshot() const
    {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(path))
            out[e.path().filename().string()] = ReadFileBytes(e.path().string());
        return out;
    }
};

// The .eml files directly inside folder, line ends aside.
std::multiset<std::string> EmlTexts(const std::string& folder)
{
    std::multiset<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".eml")
            out.insert(LineEndsAside(ReadFileBytes(e.path().string())));
    return out;
}

// The .eml tree's folder of an mbox file: its path with the ".sbd" of each folder taken off.
std::string EmlFolderOf(const std::string& mboxPath)
{
    std::string out;
    for (const auto& part : fs::path(mboxPath)) {
        std::string p = part.string();
        if (p.size() > 4 && p.ends_with(".sbd"))
            p.resize(p.size() - 4);
        out += (out.empty() ? "" : "/") + p;
    }
    return out;
}

const std::set<std::string> kMboxTree = {
    "Local Folders", "Local Folders.sbd/", "Local Folders.sbd/Inbox", "Local Folders.sbd/Inbox.sbd/",
    "Local Folders.sbd/Inbox.sbd/Recovered deleted", "Local Folders.sbd/Outbox",
    "Local Folders.sbd/Outbox.sbd/", "Local Folders.sbd/Outbox.sbd/Recovered deleted",
    "Archive 2003", "Archive 2003.sbd/", "Archive 2003.sbd/Recovered deleted"};

TEST(StoreCli, EveryMessageComesBackInItsFolderAsMboxAndEml)
{
    CTestStore store;
    if (!store.ok)
        GTEST_SKIP() << "real mailboxes not found at " << MENDORA_REAL_MAILBOXES;
    const auto before = store.Snapshot();
    CScratchDir out;
    const std::string mbox = out.File("mbox"), eml = out.File("eml");
    Result r = Cli("save " + Quote(store.path) + " --format mbox --out " + mbox);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("Folder          :  Local Folders/Inbox\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Folder          :  Archive 2003 (no folder)\n"), std::string::npos);
    r = Cli("save " + Quote(store.path) + " --format eml --out " + eml);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(store.Snapshot(), before);

    EXPECT_EQ(Paths(mbox), kMboxTree);
    std::set<std::string> emlFolders;
    for (const std::string& p : Paths(eml))
        if (p.ends_with("/"))
            emlFolders.insert(p);
    EXPECT_EQ(emlFolders, (std::set<std::string>{"Local Folders/", "Local Folders/Inbox/",
                                                 "Local Folders/Inbox/Recovered deleted/",
                                                 "Local Folders/Outbox/",
                                                 "Local Folders/Outbox/Recovered deleted/",
                                                 "Archive 2003/", "Archive 2003/Recovered deleted/"}));

    // Each mbox file, read with GMime's parser, holds the .eml files of its folder, byte for
    // byte once the line ends and the quoting of "From " lines are aside.
    std::vector<std::string> files;
    std::map<std::string, std::vector<std::string>> read;
    std::size_t messages = 0;
    for (const std::string& p : kMboxTree) {
        if (p.ends_with("/"))
            continue;
        files.push_back(p);
        for (const MboxMessage& m : ReadMboxWithGMime(mbox + "/" + p))
            read[p].push_back(UndoMboxrdQuoting(m.text));
        SCOPED_TRACE(p);
        EXPECT_EQ(std::multiset<std::string>(read[p].begin(), read[p].end()), EmlTexts(eml + "/" + EmlFolderOf(p)));
        messages += read[p].size();
    }
    EXPECT_TRUE(read["Local Folders"].empty());
    // The listed messages in the order the mailbox holds them; the deleted ones beside them.
    const std::map<std::string, std::string> folderOf = {
        {"Inbox.dbx", "Local Folders.sbd/Inbox"}, {"Outbox.dbx", "Local Folders.sbd/Outbox"},
        {"Archive 2003.dbx", "Archive 2003"}};
    std::size_t written = 0;
    for (const CTestStore::Box& box : store.boxes) {
        SCOPED_TRACE(box.file);
        const std::string file = folderOf.at(box.file);
        std::vector<std::string> want;
        for (const std::string& t : box.existing)
            want.push_back(LineEndsAside(t));
        EXPECT_EQ(read[file], want);
        EXPECT_EQ(read[file.substr(0, file.size()) + ".sbd/Recovered deleted"].size(), box.deleted);
        written += box.existing.size() + box.deleted;
    }
    EXPECT_EQ(messages, written);

    // The body's "From " lines are quoted in the file, and come back as they were.
    const std::string inbox = ReadFileBytes(mbox + "/Local Folders.sbd/Inbox");
    EXPECT_NE(inbox.find("\n>From the harbour we went on.\n>>From what I hear, it rained.\n"
                         ">>>From there: home.\nFrom\n>From \n"),
              std::string::npos);

    // Python's mailbox module finds the same messages.
    if (std::system("python3 -c 'import mailbox' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with its mailbox module not found: the mbox files were read with GMime only";
    CScratchDir py;
    std::string args;
    for (const std::string& f : files)
        args += " " + Quote(mbox + "/" + f);
    ASSERT_EQ(std::system(("python3 " + Quote(std::string(MENDORA_SOURCE_DIR) + "/tests/cli/read_mbox.py") +
                           " " + Quote(py.Path()) + args)
                              .c_str()),
              0);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        std::vector<std::string> got;
        for (std::size_t k = 0; fs::exists(py.File(std::to_string(i) + "/" + std::to_string(1000000 + k).substr(1))); ++k)
            got.push_back(UndoMboxrdQuoting(ReadFileBytes(py.File(std::to_string(i) + "/" + std::to_string(1000000 + k).substr(1)))));
        EXPECT_EQ(got, read[files[i]]);
    }
}

TEST(StoreCli, TreesOfEachFormatWithAndWithoutAFolderList)
{
    CTestStore store;
    if (!store.ok)
        GTEST_SKIP() << "real mailboxes not found at " << MENDORA_REAL_MAILBOXES;
    struct Case {
        const char* what;
        const char* format;
        const char* folderList; // "real", "missing" or "garbage"
        std::set<std::string> tree;
    };
    const std::vector<Case> cases = {
        {"dbx by the client's list", "dbx", "real",
         {"Local Folders/", "Local Folders/Inbox/", "Local Folders/Inbox/Inbox.dbx",
          "Local Folders/Inbox/Recovered deleted/", "Local Folders/Inbox/Recovered deleted/Recovered deleted.dbx",
          "Local Folders/Outbox/", "Local Folders/Outbox/Outbox.dbx",
          "Local Folders/Outbox/Recovered deleted/", "Local Folders/Outbox/Recovered deleted/Recovered deleted.dbx",
          "Archive 2003/", "Archive 2003/Archive 2003.dbx", "Archive 2003/Recovered deleted/",
          "Archive 2003/Recovered deleted/Recovered deleted.dbx"}},
        {"mbox without a folder list", "mbox", "missing",
         {"Inbox", "Inbox.sbd/", "Inbox.sbd/Recovered deleted", "Outbox", "Outbox.sbd/",
          "Outbox.sbd/Recovered deleted", "Archive 2003", "Archive 2003.sbd/", "Archive 2003.sbd/Recovered deleted"}},
        {"mbox with a list that is no folder list", "mbox", "garbage",
         {"Inbox", "Inbox.sbd/", "Inbox.sbd/Recovered deleted", "Outbox", "Outbox.sbd/",
          "Outbox.sbd/Recovered deleted", "Archive 2003", "Archive 2003.sbd/", "Archive 2003.sbd/Recovered deleted"}},
    };
    const std::string list = store.path + "/Folders.dbx";
    const std::string realList = ReadFileBytes(list);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(list);
        if (std::string(c.folderList) == "real")
            std::ofstream(list, std::ios::binary) << realList;
        else if (std::string(c.folderList) == "garbage")
            std::ofstream(list, std::ios::binary) << realList.substr(0, 100) << std::string(20000, '\xEE');
        CScratchDir out;
        const Result r = Cli("save " + Quote(store.path) + " --format " + c.format + " --out " + out.Path());
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(Paths(out.Path()), c.tree);
        // Saved again into the same folder: the folder stays as the first save left it.
        std::map<std::string, std::string> first;
        for (const std::string& p : Paths(out.Path()))
            first[p] = p.ends_with("/") ? "" : ReadFileBytes(out.File(p));
        ASSERT_EQ(Cli("save " + Quote(store.path) + " --format " + c.format + " --out " + out.Path()).exit, 0);
        std::map<std::string, std::string> second;
        for (const std::string& p : Paths(out.Path()))
            second[p] = p.ends_with("/") ? "" : ReadFileBytes(out.File(p));
        EXPECT_EQ(second, first);
    }
}

TEST(StoreCli, ScanListsEachMailboxWithItsFolderAndRows)
{
    CTestStore store;
    if (!store.ok)
        GTEST_SKIP() << "real mailboxes not found at " << MENDORA_REAL_MAILBOXES;
    const Result table = Cli("scan " + Quote(store.path));
    ASSERT_EQ(table.exit, 0) << table.err;
    EXPECT_NE(table.out.find("Folder list     :  read\n"), std::string::npos) << table.out;
    const auto line = [&](const std::string& text) { return table.out.find(text) != std::string::npos; };
    // 40 messages of which 10 deleted; 6 of which 2; 12 of which 3
    EXPECT_TRUE(line("Inbox.dbx                 Local Folders/Inbox                             30        10\n")) << table.out;
    EXPECT_TRUE(line("Outbox.dbx                Local Folders/Outbox                             4         2\n"));
    EXPECT_TRUE(line("Archive 2003.dbx          Archive 2003 (no folder)                         9         3\n"));
    EXPECT_FALSE(line("Offline.dbx"));

    const Result json = Cli("scan " + Quote(store.path) + " --json");
    ASSERT_EQ(json.exit, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{\"store\": \"" + store.path + "\", \"folder_list\": \"read\", \"mailboxes\": [\n", 0), 0u);
    EXPECT_NE(json.out.find("{\"file\": \"Inbox.dbx\", \"folder\": [\"Local Folders\", \"Inbox\"], \"named\": true, "
                            "\"status\": \"Repairing  done..\", \"existing\": 30, \"deleted\": 10, \"rows\": ["),
              std::string::npos);
    EXPECT_NE(json.out.find("\"other_files\": [\"Folders.dbx\", \"Offline.dbx\"]}\n"), std::string::npos);
    // Each mailbox's rows are those of its own scan, in the same order.
    for (const CTestStore::Box& box : store.boxes) {
        SCOPED_TRACE(box.file);
        const std::string one = Cli("scan " + Quote(store.path + "/" + box.file) + " --json").out;
        std::string rows = one.substr(one.find("\"rows\": [") + 9);
        rows = rows.substr(0, rows.rfind("]}"));
        std::string indented;
        for (std::size_t at = 0; at < rows.size();) {
            const std::size_t nl = rows.find('\n', at);
            const std::string l = rows.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            indented += (l.empty() || at == 0 ? "" : "  ") + l + (nl == std::string::npos ? "" : "\n");
            at = nl == std::string::npos ? rows.size() : nl + 1;
        }
        EXPECT_NE(json.out.find(indented), std::string::npos);
    }
}

TEST(SaveCli, MboxOfOneMailbox)
{
    CTestStore store;
    if (!store.ok)
        GTEST_SKIP() << "real mailboxes not found at " << MENDORA_REAL_MAILBOXES;
    const std::string inbox = store.path + "/Inbox.dbx";
    CScratchDir out;
    Result r = Cli("save " + Quote(inbox) + " --format mbox --scope all-but-deleted --out " + out.Path());
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("Saved to        :  " + out.Path() + "/Inbox\n"), std::string::npos) << r.out;
    std::vector<std::string> got, want;
    for (const MboxMessage& m : ReadMboxWithGMime(out.File("Inbox")))
        got.push_back(UndoMboxrdQuoting(m.text));
    for (const std::string& t : store.boxes[0].existing)
        want.push_back(LineEndsAside(t));
    EXPECT_EQ(got, want);

    // Every row, deleted ones too, in one file beside the first.
    r = Cli("save " + Quote(inbox) + " --format mbox --out " + out.Path());
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Paths(out.Path()), (std::set<std::string>{"Inbox", "Inbox (2)"}));
    EXPECT_EQ(ReadMboxWithGMime(out.File("Inbox (2)")).size(), 40u);

    const Result missing = Cli("save /nonexistent.dbx --format mbox --out " + out.File("o"));
    EXPECT_EQ(missing.exit, 1);
    EXPECT_EQ(missing.err, "cannot open '/nonexistent.dbx': " + SystemErrorText(ENOENT) + "\n");
    EXPECT_EQ(Paths(out.Path()), (std::set<std::string>{"Inbox", "Inbox (2)"})); // nothing made
}

} // namespace
} // namespace mendora::test
