// A store: which folder each mailbox belongs to, by the client's folder list and by lists that
// cannot be trusted, and the tree of folders a save makes for it.
#include "../dbx/DbxTestUtil.h"
#include "FolderListBuilder.h"
#include "catalogue/Store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace mendora::test {
namespace {

namespace fs = std::filesystem;

void EmptyMailbox(const std::string& path)
{
    CMailboxImage image;
    image.Header(0, 0);
    image.Save(path);
}

// Each mailbox's file with its folder path, and whether a folder names it.
std::map<std::string, std::string> Layout(const Store& store)
{
    std::map<std::string, std::string> out;
    for (const StoreMailbox& m : store.mailboxes)
        out[m.file] = FolderPath(store, m.folder) + (m.named ? "" : " (no folder)");
    return out;
}

TEST(Store, TheClientsFolderListNamesItsMailboxes)
{
    const std::string real = MENDORA_REAL_MAILBOXES;
    if (!fs::exists(real + "/Folders.dbx"))
        GTEST_SKIP() << "real mailboxes not found at " << real;
    CScratchDir store;
    fs::copy_file(real + "/Folders.dbx", store.File("Folders.dbx"));
    fs::copy_file(real + "/Offline.dbx", store.File("Offline.dbx"));
    EmptyMailbox(store.File("INBOX.DBX")); // a copy may change the case of a name
    EmptyMailbox(store.File("Outbox.dbx"));
    EmptyMailbox(store.File("Old Mail.dbx"));
    std::ofstream(store.File("notes.txt")) << "not a mailbox";

    Store s;
    std::string error;
    ASSERT_TRUE(ReadStore(store.Path(), s, error)) << error;
    EXPECT_EQ(s.folderList, FolderListState::Read);
    EXPECT_TRUE(s.hasFolderList);
    EXPECT_EQ(Layout(s), (std::map<std::string, std::string>{{"INBOX.DBX", "Local Folders/Inbox"},
                                                             {"Outbox.dbx", "Local Folders/Outbox"},
                                                             {"Old Mail.dbx", "Old Mail (no folder)"}}));
    std::vector<std::string> order;
    for (const StoreMailbox& m : s.mailboxes)
        order.push_back(m.file);
    EXPECT_EQ(order, (std::vector<std::string>{"INBOX.DBX", "Outbox.dbx", "Old Mail.dbx"}));
    // Folders without a mailbox are kept only where they lead to one.
    ASSERT_EQ(s.folders.size(), 4u);
    EXPECT_EQ(s.folders[0].name, "Local Folders");
    EXPECT_EQ(s.folders[0].mailbox, StoreFolder::npos);
    EXPECT_EQ(s.otherFiles, (std::vector<std::string>{"Folders.dbx", "Offline.dbx"}));

    // Without the mailboxes that cannot be read, and without the folders that led only to them.
    const Store outbox = WithMailboxes(s, {false, true, false});
    EXPECT_EQ(Layout(outbox), (std::map<std::string, std::string>{{"Outbox.dbx", "Local Folders/Outbox"}}));
    ASSERT_EQ(outbox.folders.size(), 2u);
    EXPECT_EQ(outbox.folders[1].mailbox, 0u);
    EXPECT_EQ(outbox.folders[1].parent, 0u);
    const Store none = WithMailboxes(s, {false, false, false});
    EXPECT_TRUE(none.folders.empty());
    EXPECT_TRUE(none.mailboxes.empty());

    EXPECT_FALSE(ReadStore(store.File("no-such-folder"), s, error));
    EXPECT_NE(error.find("no-such-folder"), std::string::npos);
}

TEST(Store, FolderListsThatCannotBeTrusted)
{
    std::vector<BuiltFolder> hostile = {
        {0, 0xFFFFFFFF, "Outlook Express", "", 4, 0},
        {1, 0, "Local Folders", "", 3, 0},
        {2, 1, "../../evil", "evil.dbx"},
        {3, 1, "a/b", "ab.dbx"},
        {4, 1, "", "nameless.dbx"},
        {5, 1, "Gel\xF6scht \x80", "deleted.dbx"}, // the client's code page, not UTF-8
        {6, 1, "Work", "work1.dbx"},
        {7, 1, "work", "work2.dbx"},
        {8, 9, "Loop A", "loopa.dbx"}, // 8 and 9 are each other's parent
        {9, 8, "Loop B", "loopb.dbx"},
        {10, 999, "Orphan", "orphan.dbx"},
        {11, 11, "Self", "self.dbx"},
        {12, 1, "Again", "evil.dbx"}, // a file another folder named first
        {13, 1, "Pathed", "..\\..\\pathed.dbx"},
        {14, 1, "Empty", "missing.dbx"}, // its file is not in the store
    };
    // A chain of 20 nested folders, each with a mailbox.
    for (std::uint32_t i = 0; i < 20; ++i)
        hostile.push_back({100 + i, i == 0 ? 1 : 99 + i, "L" + std::to_string(i), "l" + std::to_string(i) + ".dbx"});

    std::map<std::string, std::string> expected = {
        {"evil.dbx", "Local Folders/../../evil"},
        {"ab.dbx", "Local Folders/a/b"},
        {"nameless.dbx", "Local Folders/nameless"},
        {"deleted.dbx", "Local Folders/Gel\xC3\xB6scht \xE2\x82\xAC"},
        {"work1.dbx", "Local Folders/Work"},
        {"work2.dbx", "Local Folders/work"},
        {"loopa.dbx", "Loop A"},
        {"loopb.dbx", "Loop B"},
        {"orphan.dbx", "Orphan"},
        {"self.dbx", "Self"},
        {"pathed.dbx", "Local Folders/Pathed"},
    };
    std::string chain = "Local Folders";
    for (int i = 0; i < 20; ++i) {
        if (i < 15) // the sixteenth level is the deepest kept
            chain += "/L" + std::to_string(i);
        expected["l" + std::to_string(i) + ".dbx"] = i < 15 ? chain : chain + "/L" + std::to_string(i);
    }

    struct Case {
        const char* what;
        std::function<void(const std::string&)> list;
        FolderListState state;
        bool named;
    };
    const std::vector<Case> cases = {
        {"hostile names and parents", [&](const std::string& p) { BuildFolderList(hostile).Save(p); },
         FolderListState::Read, true},
        {"no folder list", [](const std::string&) {}, FolderListState::Unreadable, false},
        {"not a folder list", [](const std::string& p) { std::ofstream(p) << std::string(20000, 'x'); },
         FolderListState::NotAFolderList, false},
        {"cut short", [&](const std::string& p) {
             CMailboxImage image = BuildFolderList(hostile);
             image.bytes.resize(0x24BC + 40);
             image.Save(p);
         }, FolderListState::Damaged, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CScratchDir store;
        std::map<std::string, std::string> want;
        for (const auto& [file, path] : expected) {
            EmptyMailbox(store.File(file));
            want[file] = c.named ? path : file.substr(0, file.size() - 4) + " (no folder)";
        }
        c.list(store.File("Folders.dbx"));
        Store s;
        std::string error;
        ASSERT_TRUE(ReadStore(store.Path(), s, error)) << error;
        EXPECT_EQ(s.folderList, c.state);
        EXPECT_EQ(Layout(s), want);
        // parents always come before their children
        for (std::size_t i = 0; i < s.folders.size(); ++i)
            EXPECT_TRUE(s.folders[i].parent == StoreFolder::npos || s.folders[i].parent < i);
    }
}

TEST(Store, TreesOnDiskInEveryFormat)
{
    // Local Folders (no mailbox) / Inbox / Work, two siblings named alike, names that are unsafe
    // or try to leave the folder, and a mailbox no folder names whose name clashes with a folder's.
    std::vector<BuiltFolder> listed = {
        {0, 0xFFFFFFFF, "Outlook Express", "", 4, 0},
        {1, 0, "Local Folders", "", 3, 0},
        {4, 1, "Inbox", "Inbox.dbx", 3, 1},
        {20, 4, "Work", "Work.dbx"},
        {21, 1, "Trips", "trips1.dbx"},
        {22, 1, "TRIPS", "trips2.dbx"},
        {23, 1, "con", "con.dbx"},
        {24, 1, "Notes.msf", "notes.dbx"},
        {25, 1, "../../evil", "evil.dbx"},
        {26, 4, "a/b", "ab.dbx"},
    };
    CScratchDir store;
    BuildFolderList(listed).Save(store.File("Folders.dbx"));
    for (const char* f : {"Inbox.dbx", "Work.dbx", "trips1.dbx", "trips2.dbx", "con.dbx", "notes.dbx",
                          "evil.dbx", "ab.dbx", "Local Folders.dbx"})
        EmptyMailbox(store.File(f));
    Store s;
    std::string error;
    ASSERT_TRUE(ReadStore(store.Path(), s, error)) << error;

    struct Case {
        SaveFormat format;
        std::set<std::string> paths; // what the tree makes (an mbox file of a mailbox is the save's)
        std::map<std::string, std::pair<std::string, std::string>> targets; // file -> folder, name
    };
    const std::vector<Case> cases = {
        {SaveFormat::SaveAsMbox,
         {"Local Folders (2)", "Local Folders (2).sbd/", "Local Folders (2).sbd/Inbox.sbd/"},
         {{"Inbox.dbx", {"Local Folders (2).sbd", "Inbox"}},
          {"Work.dbx", {"Local Folders (2).sbd/Inbox.sbd", "Work"}},
          {"trips1.dbx", {"Local Folders (2).sbd", "Trips"}},
          {"trips2.dbx", {"Local Folders (2).sbd", "TRIPS (2)"}},
          {"con.dbx", {"Local Folders (2).sbd", "_con"}},
          {"notes.dbx", {"Local Folders (2).sbd", "Notes.msf_"}},
          {"evil.dbx", {"Local Folders (2).sbd", "_.._evil"}},
          {"ab.dbx", {"Local Folders (2).sbd/Inbox.sbd", "a_b"}},
          {"Local Folders.dbx", {"", "Local Folders (3)"}}}},
        {SaveFormat::SaveAsEml,
         {"Local Folders (2)/", "Local Folders (2)/Inbox/", "Local Folders (2)/Inbox/Work/",
          "Local Folders (2)/Trips/", "Local Folders (2)/TRIPS (2)/", "Local Folders (2)/_con/",
          "Local Folders (2)/Notes.msf/", "Local Folders (2)/_.._evil/", "Local Folders (2)/Inbox/a_b/",
          "Local Folders (3)/"},
         {{"Inbox.dbx", {"Local Folders (2)/Inbox", "Inbox"}},
          {"Work.dbx", {"Local Folders (2)/Inbox/Work", "Work"}},
          {"trips2.dbx", {"Local Folders (2)/TRIPS (2)", "TRIPS"}},
          {"con.dbx", {"Local Folders (2)/_con", "con"}},
          {"evil.dbx", {"Local Folders (2)/_.._evil", "../../evil"}},
          {"Local Folders.dbx", {"Local Folders (3)", "Local Folders"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        CScratchDir parent;
        const std::string out = parent.File("out");
        fs::create_directory(out);
        // Names already taken in the destination: a file, and a folder of that name.
        std::ofstream(out + "/Local Folders") << "keep";
        fs::create_directory(out + "/Local Folders.sbd");
        std::vector<StoreTarget> targets;
        ASSERT_TRUE(MakeStoreTree(s, c.format, out, targets, error)) << error;
        std::set<std::string> want = c.paths;
        want.insert("Local Folders");
        want.insert("Local Folders.sbd/");
        std::set<std::string> got = Paths(out);
        EXPECT_EQ(got, want);
        EXPECT_EQ(Paths(parent.Path()).count("out/"), 1u);
        EXPECT_EQ(Paths(parent.Path()).size(), got.size() + 1); // nothing beside the destination
        ASSERT_EQ(targets.size(), s.mailboxes.size());
        for (std::size_t i = 0; i < s.mailboxes.size(); ++i) {
            const auto it = c.targets.find(s.mailboxes[i].file);
            if (it == c.targets.end())
                continue;
            SCOPED_TRACE(s.mailboxes[i].file);
            const std::string folder = it->second.first.empty() ? out : out + "/" + it->second.first;
            EXPECT_EQ(targets[i].folder, folder);
            EXPECT_EQ(targets[i].mailboxName, it->second.second);
        }
        EXPECT_EQ(ReadFileBytes(out + "/Local Folders"), "keep");
    }
}

} // namespace
} // namespace mendora::test
