// scan --carve and save --carve: a mailbox inside a larger file gives the rows and saved messages
// the mailbox file alone gives, each row with where it lies in the file.
#include "CliRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

namespace mendora::test {
namespace {

namespace fs = std::filesystem;

// A mailbox of existing and deleted messages, alone and inside random bytes.
struct CCarveFixture {
    // The count of random bytes placed in front of the mailbox inside the image; each carved row's
    // position is its mailbox offset plus this value, and the carve reports it as the shift (the
    // table test looks for "0:30011").
    static constexpr std::size_t kBefore = 30011;
    CScratchDir dir;
    std::string mailbox = dir.File("Inbox.dbx");
    std::string image = dir.File("disk.img");

    CCarveFixture()
    {
        // The mailbox file is saved first, then img.bytes is replaced by 30011 random bytes (seed
        // 1), the mailbox bytes and 20000 more random bytes (seed 2), and saved again as the
        // image; the order matters because the same img writes both files.
        CMailboxWriter writer = MakeDeletedMix(17, 24);
        CMailboxImage img;
        img.bytes = writer.Build();
        img.Save(mailbox);
        std::vector<std::uint8_t> bytes = RandomBytes(kBefore, 1);
        bytes.insert(bytes.end(), img.bytes.begin(), img.bytes.end());
        const std::vector<std::uint8_t> after = RandomBytes(20000, 2);
        bytes.insert(bytes.end(), after.begin(), after.end());
        img.bytes = std::move(bytes);
        img.Save(image);
    }
};

// The row lines of a scan --json document.
std::vector<std::string> RowLines(const std::string& json)
{
    std::vector<std::string> rows;
    // Starts at the "rows" array and treats each line that begins with a newline, two spaces and
    // "{" as one row; the substring from at + 3 skips the newline and the two spaces, so a line
    // "\n  {"offset": 5}," yields {"offset": 5}. Without a "rows" key the result is empty.
    std::size_t at = json.find("\"rows\": [");
    while (at != std::string::npos) {
        at = json.find("\n  {", at);
        if (at == std::string::npos)
            break;
        const std::size_t end = json.find('\n', at + 1);
        std::string line = json.substr(at + 3, end - at - 3);
        // Dropping the trailing comma makes the last row compare like the others.
        if (!line.empty() && line.back() == ',')
            line.pop_back();
        rows.push_back(line);
        at = end;
    }
    return rows;
}

TEST(CarveCli, ScanGivesTheRowsOfTheMailboxAloneWithTheirPlaceInTheFile)
{
    CCarveFixture f;
    const CliResult alone = Cli("scan --json " + Quote(f.mailbox));
    ASSERT_EQ(alone.exit, 0);
    const CliResult carved = Cli("scan --carve --json " + Quote(f.image));
    ASSERT_EQ(carved.exit, 0) << carved.err;
    EXPECT_NE(carved.out.find("\"status\": \"Carving done\""), std::string::npos);

    // The row of the mailbox alone, with where it lies and how the carve found it in front.
    const std::regex head(R"(^\{"offset": (\d+), "status": ("\w+"), "found_by": ("\w+"))");
    std::vector<std::string> expected;
    for (const std::string& row : RowLines(alone.out)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(row, m, head)) << row;
        // Builds the row the carve should give from each row of the mailbox alone: offset 9404
        // becomes position 39415 with shift 30011, found_by becomes "carve", the old found_by
        // moves to carved_by, and the rest of the row (m.suffix) stays as it was.
        const std::uint64_t offset = std::stoull(m[1]);
        expected.push_back("{\"position\": " + std::to_string(offset + CCarveFixture::kBefore) +
                           ", \"shift\": " + std::to_string(CCarveFixture::kBefore) +
                           ", \"mailbox\": 1, \"offset\": " + m[1].str() + ", \"status\": " + m[2].str() +
                           ", \"found_by\": \"carve\", \"carved_by\": " + m[3].str() + m.suffix().str());
    }
    // A floor on the row count so the comparison below cannot pass on a few or no rows.
    ASSERT_GT(expected.size(), 15u);
    // The carved rows are taken from the end of the mailboxes list onward and must equal the
    // expected rows in the same order.
    EXPECT_EQ(RowLines(carved.out.substr(carved.out.find("], \"rows\""))), expected);

    const CliResult table = Cli("scan --carve " + Quote(f.image));
    ASSERT_EQ(table.exit, 0);
    // The table form must show one mailbox, its single piece at offset 0 shifted by kBefore, and
    // as many emails as there are rows.
    EXPECT_NE(table.out.find("Mailboxes found :  1\n"), std::string::npos);
    EXPECT_NE(table.out.find("pieces (offset:shift) 0:30011, file header found"), std::string::npos);
    EXPECT_NE(table.out.find("Emails          :  " + std::to_string(expected.size()) + "\n"),
              std::string::npos);
}

TEST(CarveCli, SaveWritesWhatTheMailboxAloneSaves)
{
    CCarveFixture f;
    for (const std::string format : {"mbox", "eml"}) {
        SCOPED_TRACE(format);
        const std::string aloneDir = f.dir.File("alone-" + format);
        const std::string carvedDir = f.dir.File("carved-" + format);
        ASSERT_EQ(Cli("save " + Quote(f.mailbox) + " --format " + format + " --out " + Quote(aloneDir)).exit, 0);
        const CliResult carved = Cli("save --carve " + Quote(f.image) + " --format " + format +
                                     " --out " + Quote(carvedDir));
        ASSERT_EQ(carved.exit, 0) << carved.err;
        // Every saved file's path below the output folder must begin with this prefix; rfind(name,
        // 0) == 0 is a starts-with test.
        const std::string name = "disk mailbox 1 at ";
        // Multisets compare file contents regardless of path and order while keeping duplicates.
        std::multiset<std::string> aloneFiles, carvedFiles;
        for (const auto& e : fs::recursive_directory_iterator(aloneDir))
            if (e.is_regular_file())
                aloneFiles.insert(ReadFileBytes(e.path().string()));
        for (const auto& e : fs::recursive_directory_iterator(carvedDir)) {
            if (!e.is_regular_file())
                continue;
            EXPECT_EQ(fs::relative(e.path(), carvedDir).string().rfind(name, 0), 0u) << e.path();
            carvedFiles.insert(ReadFileBytes(e.path().string()));
        }
        // Without at least one file, the equality below would hold trivially.
        EXPECT_FALSE(aloneFiles.empty());
        EXPECT_EQ(carvedFiles, aloneFiles);
    }
}

TEST(CarveCli, FilesWithoutMailAndWrongUse)
{
    CScratchDir dir;
    CMailboxImage noise;
    // 300000 random bytes (seed 9) stand in for a file that holds no mail.
    noise.bytes = RandomBytes(300000, 9);
    noise.Save(dir.File("noise.bin"));

    struct Case {
        std::string args;
        int exit;
        // An empty string is found at position 0 of any output, so for those cases only the exit
        // code is checked.
        std::string out; // in standard output
    };
    // Noise scans with exit 0 and zero mailboxes in both the table and the JSON, a missing file
    // exits 1, save --carve with --format dbx exits 2, and an mbox save of noise exits 0 reporting
    // no mailboxes.
    const Case cases[] = {
        {"scan --carve " + Quote(dir.File("noise.bin")), 0, "Mailboxes found :  0\n\nPosition"},
        {"scan --carve --json " + Quote(dir.File("noise.bin")), 0, "\"mailboxes\": [], \"rows\": []}"},
        {"scan --carve " + Quote(dir.File("missing.bin")), 1, ""},
        {"save --carve " + Quote(dir.File("noise.bin")) + " --format dbx --out " + Quote(dir.File("o")), 2, ""},
        {"save --carve " + Quote(dir.File("noise.bin")) + " --format mbox --out " + Quote(dir.File("o")), 0,
         "Mailboxes found :  0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CliResult r = Cli(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
}

} // namespace
} // namespace mendora::test
