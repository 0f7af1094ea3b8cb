/*
 * Runs mendora-cli through Cli and checks its exit codes, standard output and error text. Usage
 * errors exit 2 with the usage text on stderr, unopenable files exit 1 with one line naming the
 * file and the system's reason, and files that do not start like a mailbox are still read but with
 * a warning. extract gives a message's stored bytes, or a repaired text for a deleted one. The
 * bundled demo mailbox must match what the demo maker writes today, and its scan must match golden
 * JSON in both the default and --raw forms.
 */
#include "CliRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <vector>

namespace mendora::test {
namespace {

using Result = CliResult;

TEST(Cli, UsageErrors)
{
    // Each argument list is malformed: no command, an unknown command, a missing or extra mailbox,
    // an unknown flag, extract without a number, a non-numeric or negative number, one past the
    // 32-bit unsigned range, -o without a file, or two numbers.
    for (const char* args : {"", "bogus", "scan", "scan a.dbx b.dbx", "scan --xml a.dbx",
                             "extract a.dbx", "extract a.dbx 12x", "extract a.dbx -5",
                             "extract a.dbx 4294967296", "extract a.dbx 10 -o", "extract a.dbx 1 2"}) {
        SCOPED_TRACE(args);
        const Result r = Cli(args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find("Usage:"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    const Result help = Cli("--help");
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("mendora-cli scan MAILBOX [--json]"), std::string::npos);
    const Result version = Cli("--version");
    EXPECT_EQ(version.exit, 0);
    // rfind with position 0 is a starts-with test on the version line.
    EXPECT_EQ(version.out.rfind("mendora-cli ", 0), 0u);
}

TEST(Cli, MailboxThatCannotBeOpened)
{
    // Each command names the file and the reason, and writes nothing else.
    CScratchDir dir;
    struct Case {
        std::string mailbox;
        std::string reason;
    };
    // The error texts come from SystemErrorText so they match the locale the program reports in;
    // /dev/null has a fixed text instead.
    for (const Case& c : {Case{"/nonexistent.dbx", SystemErrorText(ENOENT)},
                          Case{dir.Path(), SystemErrorText(EISDIR)},
                          Case{"/dev/null", "not a regular file or block device"}}) {
        for (const std::string& args : {"scan " + c.mailbox, "scan " + c.mailbox + " --json",
                                        "extract " + c.mailbox + " 9404"}) {
            if (c.mailbox == dir.Path() && args.rfind("scan", 0) == 0)
                continue; // a folder is scanned as a store
            SCOPED_TRACE(args);
            const Result r = Cli(args);
            EXPECT_EQ(r.exit, 1);
            // The whole of stderr must be exactly this one line.
            EXPECT_EQ(r.err, "cannot open '" + c.mailbox + "': " + c.reason + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(Cli, FileThatDoesNotStartLikeAMailboxIsScannedWithAWarning)
{
    CMailboxWriter w;
    std::mt19937 rng(8);
    for (unsigned i = 0; i < 3; ++i)
        w.AddMessage(MakeMessageText(rng, i));
    const std::vector<std::uint8_t> mailbox = w.Build();
    CScratchDir dir;
    // Copies the mailbox bytes by value and overwrites them from at with start, then writes the
    // result; an empty start leaves the bytes unchanged, and start must fit inside bytes.
    const auto write = [&](const std::string& name, std::vector<std::uint8_t> bytes,
                           std::size_t at, std::vector<std::uint8_t> start) {
        std::copy(start.begin(), start.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        const std::string path = dir.File(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    struct Case {
        std::string path;
        bool warned;
        const char* emails; // the counter line: the messages are found either way
    };
    const std::vector<std::uint8_t> none;
    for (const Case& c : {
             // The unchanged mailbox and Folders.dbx with these four bytes at offset 4 pass
             // quietly; zeroed first bytes or other bytes at offset 4 warn but still find 3
             // messages, while a three-byte file and a text file warn and find none.
             Case{write("Inbox.dbx", mailbox, 0, none), false, "3"},
             Case{write("Folders.dbx", mailbox, 4, {0xC6, 0xFD, 0x74, 0x6F}), false, "3"},
             Case{write("mark.dbx", mailbox, 0, {0, 0, 0, 0}), true, "3"},
             Case{write("kind.dbx", mailbox, 4, {0xC7, 0xFD, 0x74, 0x6F}), true, "3"},
             Case{write("short.dbx", {0xCF, 0xAD, 0x12}, 0, none), true, "0"},
             Case{"/etc/passwd", true, "0"}}) {
        SCOPED_TRACE(c.path);
        const Result r = Cli("scan " + c.path);
        EXPECT_EQ(r.exit, 0);
        // scan words the warning "scanning it anyway"; extract below says "reading it anyway".
        EXPECT_EQ(r.err, c.warned ? "warning: '" + c.path +
                                        "' does not start like an Outlook Express mailbox; "
                                        "scanning it anyway\n"
                                  : std::string());
        EXPECT_NE(r.out.find(std::string("Emails          :  ") + c.emails + "\n"), std::string::npos)
            << r.out;
    }
    // extract reads such a file as well
    const WrittenMessage& m = w.Messages()[0];
    const Result one = Cli("extract " + dir.File("mark.dbx") + " " + std::to_string(m.firstBlock));
    EXPECT_EQ(one.exit, 0);
    EXPECT_EQ(one.out, m.text);
    EXPECT_EQ(one.err, "warning: '" + dir.File("mark.dbx") +
                           "' does not start like an Outlook Express mailbox; reading it anyway\n");
}

TEST(Cli, ExtractWritesTheMessageAsItIsStored)
{
    std::mt19937 rng(5);
    CMailboxWriter w;
    // Message 1 is added as deleted (second argument true); the others are listed.
    w.SetScatterPercent(100, 3);
    for (unsigned i = 0; i < 3; ++i)
        w.AddMessage(MakeMessageText(rng, i), i == 1);
    CMailboxOnDisk mb(w.Build());
    const WrittenMessage& m = w.Messages()[2];

    Result r = Cli("extract " + mb.path + " " + std::to_string(m.firstBlock));
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, m.text);

    const std::string file = mb.dir.File("one.eml");
    r = Cli("extract " + mb.path + " " + std::to_string(m.firstBlock) + " -o " + file);
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(ReadFileBytes(file), m.text);

    // A deleted message: as stored with --raw; repaired by default, every byte but the client's
    // pointer words in its place and nothing after its end.
    const WrittenMessage& d = w.Messages()[1];
    // With --raw, the output must equal DeletedMessageText built from the message's blocks and
    // text.
    r = Cli("extract " + mb.path + " " + std::to_string(d.firstBlock) + " --raw");
    EXPECT_EQ(r.out, DeletedMessageText(d.blocks, d.text, ""));
    r = Cli("extract " + mb.path + " " + std::to_string(d.firstBlock));
    EXPECT_EQ(r.exit, 0);
    // The sizes are checked first so the loop below stays within r.out.
    ASSERT_EQ(r.out.size(), d.text.size());
    for (std::size_t k = 0; k < d.text.size(); ++k) {
        // Skips the first four bytes of each 512-byte stretch: positions 0–3 and 512–515 are not
        // compared, but 4 and 516 are.
        if (k % 512 >= 4) {
            ASSERT_EQ(r.out[k], d.text[k]) << k;
        }
    }

    // Block 0 holds no message, so extract fails with exit 1 and writes nothing.
    r = Cli("extract " + mb.path + " 0");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
}

std::string DemoMailbox()
{
    return std::string(MENDORA_SOURCE_DIR) + "/samples/demo.dbx";
}

TEST(Cli, BundledDemoMailboxIsWhatOurCodeMakes)
{
    CScratchDir dir;
    const std::string made = dir.File("demo.dbx");
    // Runs the demo maker into the scratch folder and compares its file byte for byte with the
    // bundled sample.
    ASSERT_EQ(std::system((std::string(MENDORA_MAKE_DEMO) + " " + made).c_str()), 0);
    EXPECT_TRUE(ReadFileBytes(made) == ReadFileBytes(DemoMailbox()))
        << "samples/demo.dbx is out of date: rebuild it with mendora-make-demo";
}

TEST(Cli, GoldenScanOfTheDemoMailbox)
{
    // The demo holds listed, deleted and orphaned messages; the golden file was checked by
    // hand against what the demo maker wrote.
    CScratchDir dir;
    const std::string copy = dir.File("demo.dbx");
    // Scanned from a copy so the path in the output is the scratch path substituted for the
    // placeholder below.
    std::filesystem::copy_file(DemoMailbox(), copy);
    // As stored (--raw): the rows of the index and the chain rebuild, fields as stored; by
    // default also the deeper pass's rows, and fields from the repaired texts.
    for (const char* form : {"", " --raw"}) {
        SCOPED_TRACE(form);
        const Result r = Cli("scan " + copy + " --json" + form);
        EXPECT_EQ(r.exit, 0);
        EXPECT_EQ(r.err, "");
        // An empty form reads demo-scan.json; " --raw" reads demo-scan-raw.json.
        std::string golden = ReadFileBytes(std::string(MENDORA_SOURCE_DIR) + "/tests/cli/golden/demo-scan" +
                                           (*form ? "-raw" : "") + ".json");
        const std::string placeholder = "@MAILBOX@";
        // Only the first @MAILBOX@ in the golden text is replaced with the copy's path.
        golden.replace(golden.find(placeholder), placeholder.size(), copy);
        EXPECT_EQ(r.out, golden);
    }

    const Result table = Cli("scan " + copy);
    EXPECT_EQ(table.exit, 0);
    // The table must count 11 emails, immediately followed by the repair line.
    EXPECT_NE(table.out.find("Emails          :  11\nRepairing  done..\n"), std::string::npos);
    EXPECT_NE(table.out.find("Train times (orphaned)"), std::string::npos);
}

} // namespace
} // namespace mendora::test
