// The folder list of a store: the client's own Folders.dbx, lists our builder writes, and damaged
// lists, which give what still checks out and never more.
#include "DbxTestUtil.h"
#include "FolderListBuilder.h"
#include "dbx/DbxHeader.h"
#include "dbx/FolderList.h"

#include <gtest/gtest.h>

#include <functional>

namespace mendora::test {
namespace {

std::string RealFile(const char* name)
{
    return std::string(MENDORA_REAL_MAILBOXES) + "/" + name;
}

// One folder reduced to the fields compared here, so a whole list can be checked against a table
// with one defaulted ==.
struct Named {
    std::uint32_t id, parent;
    std::string name, file;
    std::uint32_t special, kind;
    bool operator==(const Named&) const = default;
};

std::vector<Named> Folders(const FolderList& list)
{
    std::vector<Named> out;
    for (const FolderObject& f : list.folders)
        out.push_back({f.id, f.parentId, f.name, f.fileName, f.special, f.kind});
    return out;
}

// Each folder as "name|file"; an empty side shows a value that was absent.
std::vector<std::string> Names(const FolderList& list)
{
    std::vector<std::string> out;
    for (const FolderObject& f : list.folders)
        out.push_back(f.name + "|" + f.fileName);
    return out;
}

TEST(FolderList, TheClientsOwnList)
{
    if (!std::filesystem::exists(RealFile("Folders.dbx")))
        GTEST_SKIP() << "real mailboxes not found at " << MENDORA_REAL_MAILBOXES;
    const FolderList list = ReadFolderList(RealFile("Folders.dbx"));
    EXPECT_EQ(list.state, FolderListState::Read);
    // The client's own eight folders; only the first has parent 0xFFFFFFFF, and IsTop accepts it,
    // while Local Folders, with parent 0, is not top.
    const std::vector<Named> expected = {
        {0, 0xFFFFFFFF, "Outlook Express", "", 0, 4}, {1, 0, "Local Folders", "", 0, 3},
        {4, 1, "Inbox", "Inbox.dbx", 1, 3},           {5, 1, "Outbox", "Outbox.dbx", 2, 3},
        {6, 1, "Sent Items", "", 3, 3},               {7, 1, "Deleted Items", "", 4, 3},
        {8, 1, "Drafts", "", 5, 3},                   {9, 0, "Hotmail", "", 0, 2},
    };
    EXPECT_EQ(Folders(list), expected);
    EXPECT_TRUE(list.folders[0].IsTop());
    EXPECT_FALSE(list.folders[1].IsTop());

    // Which files of the store are mailboxes, by their headers.
    for (const auto& [name, other] : std::vector<std::pair<const char*, bool>>{
             {"Folders.dbx", true}, {"Offline.dbx", true}, {"Inbox.dbx", false}, {"Outbox.dbx", false}}) {
        // Only the folder list and Offline.dbx count as other store files; the two mailboxes do
        // not.
        const std::string bytes = ReadFileBytes(RealFile(name));
        ASSERT_GE(bytes.size(), DbxHeader::kSize);
        const DbxHeader h = DbxHeader::Decode(std::span<const std::uint8_t, DbxHeader::kSize>(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), DbxHeader::kSize));
        EXPECT_EQ(h.IsOtherStoreFile(), other) << name;
    }
    // A message database whose class id lost only its first word may still hold mail.
    CMailboxImage damaged;
    damaged.Header(0, 0);
    damaged.Put32(0x04, 0x12345678);
    EXPECT_FALSE(DbxHeader::Decode(std::span<const std::uint8_t, DbxHeader::kSize>(
                                       damaged.bytes.data(), DbxHeader::kSize))
                     .IsOtherStoreFile());
}

TEST(FolderList, BuilderListsReadBackInOrder)
{
    // Lists of no folders, of the fresh seven, and longer ones: the fresh list is cut to count,
    // then extra folders under parent 1, with ids from 107 up, make up the rest.
    for (std::size_t count : {std::size_t(0), std::size_t(7), std::size_t(51), std::size_t(130)}) {
        SCOPED_TRACE(count);
        std::vector<BuiltFolder> listed = FreshStoreFolders();
        listed.resize(std::min(count, listed.size()));
        for (std::uint32_t i = static_cast<std::uint32_t>(listed.size()); i < count; ++i) {
            const std::string n = std::to_string(i);
            listed.push_back({100 + i, 1, std::string("Folder ").append(n), std::string("f").append(n).append(".dbx"),
                             3, 0});
        }
        CScratchDir dir;
        // Written by the builder and read back, every folder must come out in the same order with
        // its id, parent, name and file.
        BuildFolderList(listed).Save(dir.File("Folders.dbx"));
        const FolderList list = ReadFolderList(dir.File("Folders.dbx"));
        EXPECT_EQ(list.state, FolderListState::Read);
        ASSERT_EQ(list.folders.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(list.folders[i].id, listed[i].id);
            EXPECT_EQ(list.folders[i].parentId, listed[i].parent);
            EXPECT_EQ(list.folders[i].name, listed[i].name);
            EXPECT_EQ(list.folders[i].fileName, listed[i].file);
        }
    }
}

TEST(FolderList, DamagedListsGiveWhatChecksOut)
{
    // Offsets in the builder's fresh list: objects from 0x24BC, Inbox the third of them.
    const CMailboxImage fresh = BuildFolderList(FreshStoreFolders());
    const auto u32 = [&](const CMailboxImage& image, std::uint32_t at) {
        return LoadU32LE(image.bytes.data() + at);
    };
    // The header word at 0xE4 holds the root's offset.
    const std::uint32_t root = u32(fresh, 0xE4);
    // The root's entries start 0x18 in and take 12 bytes each; the third of them names Inbox.
    const std::uint32_t inbox = u32(fresh, root + 0x18 + 2 * 12);
    // An object's first word holds its own offset, which the reader checks.
    ASSERT_EQ(u32(fresh, inbox), inbox);
    const std::uint32_t inboxEntries = inbox + 12;
    // The byte at offset 10 counts 4-byte entries, and the data area follows them; e.g. a count of
    // 4 puts the data at inbox + 12 + 16.
    const std::uint32_t inboxData = inboxEntries + 4 * fresh.bytes[inbox + 10];

    const std::vector<std::string> all = {"Outlook Express|", "Local Folders|", "Inbox|Inbox.dbx",
                                          "Outbox|Outbox.dbx", "Sent Items|", "Deleted Items|",
                                          "Drafts|"};
    // Three expected outcomes are derived from the full list: Inbox gone, Inbox without its file
    // name, and Inbox with neither string.
    std::vector<std::string> withoutInbox = all;
    withoutInbox.erase(withoutInbox.begin() + 2);
    std::vector<std::string> inboxWithoutFile = all;
    inboxWithoutFile[2] = "Inbox|";
    std::vector<std::string> inboxWithoutStrings = all;
    inboxWithoutStrings[2] = "|";

    struct Case {
        const char* what;
        std::function<void(CMailboxImage&)> damage;
        FolderListState state;
        std::vector<std::string> folders;
    };
    // Each case damages one copy of the fresh list. A file that is no folder list gives no
    // folders, damage above the folders gives Damaged with whatever survives, and damage inside
    // one folder keeps the folder but drops the value. When the root's second entry also names
    // Inbox, Local Folders is lost and Inbox appears only once. Since "Inbox" is 5 bytes at the
    // start of the data area, its zero sits at +5, and overwriting it lets the name run on to
    // "InboxX".
    const std::vector<Case> cases = {
        {"empty file", [](CMailboxImage& m) { m.bytes.clear(); }, FolderListState::NotAFolderList, {}},
        {"cut inside the header", [](CMailboxImage& m) { m.bytes.resize(0x2000); },
         FolderListState::NotAFolderList, {}},
        {"a message database", [](CMailboxImage& m) { m.Put32(0x04, DbxHeader::kMessageDatabase); },
         FolderListState::NotAFolderList, {}},
        {"cut after the objects", [&](CMailboxImage& m) { m.bytes.resize(root + 0x100); },
         FolderListState::Damaged, {}},
        {"root beyond the file", [](CMailboxImage& m) { m.Put32(0xE4, 0x7FFFFFF0); },
         FolderListState::Damaged, {}},
        {"root names a parent", [&](CMailboxImage& m) { m.Put32(root + 0x0C, 0x24BC); },
         FolderListState::Damaged, {}},
        {"52 entries", [&](CMailboxImage& m) { m.Put8(root + 0x11, 52); }, FolderListState::Damaged, {}},
        {"root is its own first child", [&](CMailboxImage& m) { m.Put32(root + 0x08, root); },
         FolderListState::Damaged, all},
        {"count says more", [](CMailboxImage& m) { m.Put32(0xC4, 9); }, FolderListState::Damaged, all},
        {"an object named twice", [&](CMailboxImage& m) { m.Put32(root + 0x18 + 12, inbox); },
         FolderListState::Damaged,
         {"Outlook Express|", "Inbox|Inbox.dbx", "Outbox|Outbox.dbx", "Sent Items|", "Deleted Items|", "Drafts|"}},
        {"object not where named", [&](CMailboxImage& m) { m.Put32(inbox, inbox + 4); },
         FolderListState::Damaged, withoutInbox},
        {"body past the file", [&](CMailboxImage& m) { m.Put32(inbox + 4, 0x7FFFFFFF); },
         FolderListState::Damaged, withoutInbox},
        // Values that the object cannot hold are absent; the folder itself stays.
        {"file name past the body", [&](CMailboxImage& m) { m.Put32(inboxEntries + 12, 0x03 | (0xFFFFFFu << 8)); },
         FolderListState::Read, inboxWithoutFile},
        // The data area would start past the body: neither string is there.
        {"entries past the body", [&](CMailboxImage& m) { m.Put8(inbox + 10, 255); },
         FolderListState::Read, inboxWithoutStrings},
        {"name without its zero", [&](CMailboxImage& m) { m.Put8(inboxData + 5, 'X'); },
         FolderListState::Read,
         {"Outlook Express|", "Local Folders|", "InboxX|Inbox.dbx", "Outbox|Outbox.dbx", "Sent Items|",
          "Deleted Items|", "Drafts|"}},
    };
    // A fresh copy for each case, so the damage never adds up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMailboxImage image = fresh;
        c.damage(image);
        CScratchDir dir;
        image.Save(dir.File("Folders.dbx"));
        const FolderList list = ReadFolderList(dir.File("Folders.dbx"));
        // Printing the state's text shows which state came instead.
        EXPECT_EQ(list.state, c.state) << FolderListStateText(list.state);
        EXPECT_EQ(Names(list), c.folders);
    }
    // A path that cannot be opened is Unreadable, unlike the empty file's NotAFolderList, and
    // gives no folders.
    const FolderList missing = ReadFolderList("/nonexistent/Folders.dbx");
    EXPECT_EQ(missing.state, FolderListState::Unreadable);
    EXPECT_TRUE(missing.folders.empty());
}

} // namespace
} // namespace mendora::test
