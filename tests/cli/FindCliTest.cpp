// mendora-cli find: a store and a loose mailbox in a tree, as a table and as JSON; a folder that
// cannot be read, and the usage.
#include "CliRunner.h"
#include "MailboxBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mendora::test {
namespace {

namespace fs = std::filesystem;

// A tree named "old disk" gets a copy of three real files in "Outlook Express" and a one-message
// mailbox written by CMailboxWriter in "copies"; both the table and the JSON list the store before
// the loose mailbox.
TEST(FindCli, TableAndJson)
{
    // MENDORA_REAL_MAILBOXES comes from the build; without its Folders.dbx the test is skipped
    // rather than failed.
    const std::string real = MENDORA_REAL_MAILBOXES;
    if (!fs::exists(real + "/Folders.dbx"))
        GTEST_SKIP() << "real mailboxes not found at " << MENDORA_REAL_MAILBOXES;
    CScratchDir dir;
    const std::string store = dir.File("old disk/Outlook Express");
    fs::create_directories(store);
    for (const char* name : {"Folders.dbx", "Inbox.dbx", "Outbox.dbx"})
        fs::copy_file(real + "/" + name, store + "/" + name);
    fs::create_directories(dir.File("old disk/copies"));
    CMailboxWriter writer;
    writer.AddMessage("From: a@example.net\r\nSubject: kept\r\n\r\nHello\r\n");
    writer.Write(dir.File("old disk/copies/inbox-copy"));
    // Sizes are read after the files are written, to build the expected text; a store's size is
    // Inbox.dbx plus Outbox.dbx, so Folders.dbx is not counted.
    const auto inbox = fs::file_size(store + "/Inbox.dbx"), outbox = fs::file_size(store + "/Outbox.dbx");
    const auto copy = fs::file_size(dir.File("old disk/copies/inbox-copy"));

    CliResult r = Cli("find " + Quote(dir.File("old disk")));
    ASSERT_EQ(r.exit, 0) << r.err;
    // Bytes is right-aligned in 12 columns: a total of 123456 gets 12 - 6 = 6 spaces. The next row
    // is indented 34 spaces and names the store's mailbox files. "4 in 3 folders" is the three
    // copied files plus inbox-copy, in "old disk", "Outlook Express" and "copies".
    EXPECT_EQ(r.out, "Folder          :  " + dir.File("old disk") + "\n\n"
                     "Kind     Mailboxes         Bytes  Path\n"
                     "store            2  " + std::string(12 - std::to_string(inbox + outbox).size(), ' ') +
                     std::to_string(inbox + outbox) + "  " + store + "\n" +
                     std::string(34, ' ') + "Inbox.dbx, Outbox.dbx (and the folder list)\n"
                     "mailbox          1  " + std::string(12 - std::to_string(copy).size(), ' ') +
                     std::to_string(copy) + "  " + dir.File("old disk/copies/inbox-copy") + "\n"
                     "\nFiles searched  :  4 in 3 folders\n"
                     "Found           :  1 store (1 with its folder list), 1 loose mailbox\n"
                     "Search done\n");

    // In JSON, a loose mailbox lists itself as its only mailbox, with the same size as the entry.
    r = Cli("find --json " + Quote(dir.File("old disk")));
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "{\"folder\": \"" + dir.File("old disk") + "\", \"found\": [\n"
                     "  {\"kind\": \"store\", \"path\": \"" + store + "\", \"folder_list\": true, \"size\": " +
                     std::to_string(inbox + outbox) + ", \"mailboxes\": [{\"file\": \"Inbox.dbx\", \"size\": " +
                     std::to_string(inbox) + "}, {\"file\": \"Outbox.dbx\", \"size\": " + std::to_string(outbox) +
                     "}]},\n"
                     "  {\"kind\": \"mailbox\", \"path\": \"" + dir.File("old disk/copies/inbox-copy") +
                     "\", \"folder_list\": false, \"size\": " + std::to_string(copy) +
                     ", \"mailboxes\": [{\"file\": \"inbox-copy\", \"size\": " + std::to_string(copy) + "}]}\n"
                     "], \"files\": 4, \"folders\": 3, \"unreadable_folders\": [], \"unreadable_count\": 0, "
                     "\"stopped\": false}\n");
}

TEST(FindCli, FolderThatCannotBeReadAndUsage)
{
    CScratchDir dir;
    // A folder that does not exist gives exit 1, nothing on stdout, and the system's ENOENT text
    // on stderr.
    CliResult r = Cli("find " + Quote(dir.File("missing")));
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cannot open '" + dir.File("missing") + "': " + SystemErrorText(ENOENT) + "\n");

    // an empty folder is searched, and nothing is found
    r = Cli("find " + Quote(dir.Path()));
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("Found           :  0 stores (0 with its folder list), 0 loose mailboxes\n"),
              std::string::npos) << r.out;

    // A missing DIR, a second DIR and an unknown option each give exit 2.
    for (const char* args : {"find", "find --json", "find a b", "find --carve x"})
        EXPECT_EQ(Cli(args).exit, 2) << args;
    EXPECT_NE(Cli("--help").out.find("  mendora-cli find DIR [--json]\n"), std::string::npos);
}

} // namespace
} // namespace mendora::test
