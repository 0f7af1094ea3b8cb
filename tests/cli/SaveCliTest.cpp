/*
 * These tests run the save command through Cli on mailboxes that CMailboxWriter writes into
 * scratch folders, then check the exit code, stderr, the summary lines on stdout and the files
 * made. CTestMailbox builds a seeded mailbox of six messages and keeps the texts of the listed
 * ones. FileContents compares those texts with .eml output, and Count tallies fields in scan JSON.
 * The cases cover usage errors, each scope, a repeated dbx save, a folder of mailboxes, unwritable
 * destinations, and damaged or unreadable mailboxes inside a folder.
 */
#include "CliRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>

namespace mendora::test {
namespace {

namespace fs = std::filesystem;

using Result = CliResult;

// Only the files directly inside folder are read, not subfolders; ext includes the dot, as in
// ".eml". A multiset keeps two files with equal bytes apart and ignores the order the directory
// lists them in.
std::multiset<std::string> FileContents(const std::string& folder, const std::string& ext)
{
    std::multiset<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ext)
            out.insert(ReadFileBytes(e.path().string()));
    return out;
}

// The search resumes one character after each match, so matches may overlap: "aa" occurs 3 times
// in "aaaa".
std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Four listed messages and two deleted ones, with blocks out of order.
struct CTestMailbox {
    CMailboxWriter writer;
    std::multiset<std::string> existing; // texts of the listed messages
    // For i = 0..5, i % 3 == 2 holds for 2 and 5, so four messages are listed and two are deleted.
    // The same seed always gives the same texts.
    explicit CTestMailbox(std::uint32_t seed)
    {
        std::mt19937 rng(seed);
        writer.SetScatterPercent(50, seed);
        for (unsigned i = 0; i < 6; ++i) {
            std::string text = MakeMessageText(rng, i);
            if (i % 3 != 2)
                existing.insert(text);
            writer.AddMessage(std::move(text), i % 3 == 2);
        }
    }
};

TEST(SaveCli, UsageErrors)
{
    // Each line lacks a required part, repeats or adds an input, uses an unknown format or scope,
    // or adds --json; every one must give exit 2 with the usage on stderr and nothing on stdout.
    for (const char* args : {"save", "save a.dbx", "save a.dbx --format eml", "save a.dbx --out d",
                             "save a.dbx --format pst --out d", "save a.dbx --format eml --out d --scope some",
                             "save a.dbx --format eml --out d --scope selected",
                             "save a.dbx --format eml --format dbx --out d", "save a.dbx b.dbx --format eml --out d",
                             "save --format eml --out d", "save a.dbx --format eml --out",
                             "save a.dbx --format eml --out d --json"}) {
        SCOPED_TRACE(args);
        const Result r = Cli(args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find("Usage:"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_NE(Cli("--help").out.find("mendora-cli save MAILBOX --format eml|dbx"), std::string::npos);
}

TEST(SaveCli, EmlFilesByScope)
{
    CTestMailbox box(21);
    CScratchDir dir;
    const std::string mailbox = dir.File("Inbox.dbx");
    box.writer.Write(mailbox);
    const std::string before = ReadFileBytes(mailbox);

    struct Case {
        const char* scope;
        std::size_t files;
        std::size_t existing;
        std::size_t deleted;
    };
    // An empty scope adds no --scope option and must count like "all": 6 files = 4 existing + 2
    // deleted.
    for (const Case& c : {Case{"", 6, 4, 2}, Case{"all", 6, 4, 2}, Case{"all-but-deleted", 4, 4, 0},
                          Case{"all-but-existing", 2, 0, 2}}) {
        SCOPED_TRACE(c.scope);
        // Each case writes into its own new folder, so the file counts of the cases do not mix.
        const std::string out = dir.File(std::string("out-") + c.scope); // created by the save
        const std::string scope = *c.scope ? std::string(" --scope ") + c.scope : std::string();
        const Result r = Cli("save " + mailbox + " --format eml" + scope + " --out " + out);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_NE(r.out.find("Emails          :  " + std::to_string(c.files) + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Existing        :  " + std::to_string(c.existing) + "\n"), std::string::npos);
        EXPECT_NE(r.out.find("Deleted         :  " + std::to_string(c.deleted) + "\n"), std::string::npos);
        const std::multiset<std::string> files = FileContents(out, ".eml");
        EXPECT_EQ(files.size(), c.files);
        // Exact texts are compared only when no deleted messages are written, because box.existing
        // holds the listed ones alone.
        if (c.deleted == 0) {
            EXPECT_EQ(files, box.existing); // listed messages come out as they were stored
        }
    }
    // Four saves later, the source mailbox is byte for byte the same.
    EXPECT_EQ(ReadFileBytes(mailbox), before);
}

TEST(SaveCli, DbxSaveScansAsTheSameMessagesAllExisting)
{
    CTestMailbox box(22);
    CScratchDir dir;
    const std::string mailbox = dir.File("Inbox.dbx");
    box.writer.Write(mailbox);
    const std::string out = dir.File("out");

    const Result r = Cli("save " + mailbox + " --format dbx --out " + out);
    ASSERT_EQ(r.exit, 0) << r.err;
    // With --format dbx, the output file takes the input file's name inside --out.
    EXPECT_NE(r.out.find("Saved to        :  " + out + "/Inbox.dbx\n"), std::string::npos) << r.out;
    // Saved again, the mailbox there holds the same messages (though not the same times of
    // saving): it is left as it is, and nothing is added.
    const std::string first = ReadFileBytes(out + "/Inbox.dbx");
    // A second save into the same folder reports 0 new and 6 already saved; it leaves one file
    // with unchanged bytes.
    const Result again = Cli("save " + mailbox + " --format dbx --out " + out);
    ASSERT_EQ(again.exit, 0) << again.err;
    EXPECT_NE(again.out.find("Emails          :  0\n"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("Already saved   :  6\n"), std::string::npos);
    EXPECT_NE(again.out.find("Saved to        :  " + out + "/Inbox.dbx\n"), std::string::npos);
    EXPECT_EQ(Paths(out), std::set<std::string>{"Inbox.dbx"});
    EXPECT_EQ(ReadFileBytes(out + "/Inbox.dbx"), first);

    // In the saved copy, the two messages that were deleted in the source scan as Existing too,
    // and the number of subjects equals the original's.
    const Result original = Cli("scan " + mailbox + " --json");
    const Result saved = Cli("scan " + Quote(out + "/Inbox.dbx") + " --json");
    ASSERT_EQ(saved.exit, 0);
    EXPECT_EQ(Count(saved.out, "\"status\": \"Existing\""), 6u);
    EXPECT_EQ(Count(saved.out, "\"status\": \"Deleted\""), 0u);
    EXPECT_EQ(Count(original.out, "\"subject\": "), Count(saved.out, "\"subject\": "));
}

TEST(SaveCli, FolderOfMailboxesGoesIntoOneSubfolderEach)
{
    CScratchDir store;
    CTestMailbox inbox(23), sent(24);
    inbox.writer.Write(store.File("Inbox.dbx"));
    sent.writer.Write(store.File("Sent Items.DBX"));
    // notes.txt is not a mailbox and gets no subfolder. "Sent Items.DBX" is still found despite
    // the upper-case extension; its subfolder drops the extension, and the dbx copy inside is
    // named with ".dbx".
    std::ofstream(store.File("notes.txt")) << "not a mailbox";
    CScratchDir dest;

    Result r = Cli("save " + store.Path() + " --format eml --scope all-but-deleted --out " + dest.Path());
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(FileContents(dest.Path() + "/Inbox", ".eml"), inbox.existing);
    EXPECT_EQ(FileContents(dest.Path() + "/Sent Items", ".eml"), sent.existing);
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(dest.Path()))
        top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"Inbox", "Sent Items"}));

    r = Cli("save " + store.Path() + " --format dbx --out " + dest.File("dbx"));
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dest.File("dbx/Inbox/Inbox.dbx")));
    EXPECT_TRUE(fs::is_regular_file(dest.File("dbx/Sent Items/Sent Items.dbx")));

    CScratchDir empty;
    // A folder holding no mailboxes gives exit 1.
    EXPECT_EQ(Cli("save " + empty.Path() + " --format eml --out " + dest.File("x")).exit, 1);
}

TEST(SaveCli, FolderThatCannotBeWritten)
{
    CTestMailbox box(25);
    CScratchDir dir;
    const std::string mailbox = dir.File("Inbox.dbx");
    box.writer.Write(mailbox);
    std::ofstream(dir.File("file")) << "x";
    // The targets are a regular file, a path beneath that file, and a path whose parents do not
    // exist. Unlike out-<scope> above, whose parent exists, these are not created.
    for (const std::string& out : {dir.File("file"), dir.File("file/sub"), dir.File("no/such/dir")}) {
        SCOPED_TRACE(out);
        for (const char* format : {"eml", "dbx"}) {
            const Result r = Cli("save " + mailbox + " --format " + format + " --out " + out);
            EXPECT_EQ(r.exit, 1);
            EXPECT_NE(r.err.find("Cannot write to " + out), std::string::npos) << r.err;
        }
    }
    // Failing saves leave the file that was named as --out untouched.
    EXPECT_EQ(ReadFileBytes(dir.File("file")), "x");
    if (::geteuid() != 0) { // the superuser writes into any folder
        const std::string locked = dir.File("locked");
        fs::create_directory(locked);
        // Read and search permission without write, so creating files inside fails.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        const Result r = Cli("save " + mailbox + " --format eml --out " + locked);
        EXPECT_EQ(r.exit, 1);
        EXPECT_NE(r.err.find("Cannot write to"), std::string::npos);
        // Write permission is restored before the test ends.
        fs::permissions(locked, fs::perms::owner_all);
    }

    const Result missing = Cli("save /nonexistent.dbx --format eml --out " + dir.File("o"));
    EXPECT_EQ(missing.exit, 1);
    EXPECT_EQ(missing.err, "cannot open '/nonexistent.dbx': " + SystemErrorText(ENOENT) + "\n");
    // The mailbox is opened before the output folder is made, so no output folder appears.
    EXPECT_FALSE(fs::exists(dir.File("o"))); // nothing made for a mailbox that cannot be read
}

TEST(SaveCli, FolderWithMailboxesThatAreDamagedOrUnreadable)
{
    // Each mailbox of the folder that cannot be opened is named with the reason, one that does
    // not start like a mailbox with a warning; the others are saved all the same.
    CScratchDir store;
    CTestMailbox inbox(26), sent(27);
    inbox.writer.Write(store.File("Inbox.dbx"));
    sent.writer.Write(store.File("Sent.dbx"));
    std::string damaged = ReadFileBytes(store.File("Sent.dbx"));
    // Zeroing the first four bytes makes the file not start like a mailbox. It is still scanned,
    // with a warning, and all its listed messages are still saved.
    damaged.replace(0, 4, 4, '\0');
    std::ofstream(store.File("Sent.dbx"), std::ios::binary) << damaged;
    const bool superuser = ::geteuid() == 0; // reads every file
    if (!superuser) {
        // With no permissions, opening fails with EACCES, but the superuser can still read it, so
        // that case only runs for others.
        std::ofstream(store.File("Locked.dbx")) << "x";
        fs::permissions(store.File("Locked.dbx"), fs::perms::none);
    }
    CScratchDir dest;

    const Result r = Cli("save " + store.Path() + " --format eml --scope all-but-deleted --out " + dest.Path());
    // A warning alone keeps exit 0; a mailbox that cannot be opened makes it 1. The open error
    // comes before the warning on stderr, and no Locked folder is made.
    EXPECT_EQ(r.exit, superuser ? 0 : 1);
    std::string err = "warning: '" + store.File("Sent.dbx") +
                      "' does not start like an Outlook Express mailbox; scanning it anyway\n";
    if (!superuser)
        err = "cannot open '" + store.File("Locked.dbx") + "': " + SystemErrorText(EACCES) + "\n" + err;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(FileContents(dest.Path() + "/Inbox", ".eml"), inbox.existing);
    EXPECT_EQ(FileContents(dest.Path() + "/Sent", ".eml"), sent.existing);
    EXPECT_FALSE(fs::exists(dest.Path() + "/Locked"));
}

} // namespace
} // namespace mendora::test
