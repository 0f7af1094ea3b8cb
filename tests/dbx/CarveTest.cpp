// Mailboxes found inside a larger file: at any position, cut short in front, several in one file,
// and one in pieces out of order. What a mailbox found that way gives is compared with what the
// mailbox file alone gives.
#include "DbxTestUtil.h"
#include "dbx/Carve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace mendora::test {
namespace {

void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes, std::size_t from = 0,
            std::size_t to_end = SIZE_MAX)
{
    to_end = std::min(to_end, bytes.size());
    to.insert(to.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
              bytes.begin() + static_cast<std::ptrdiff_t>(to_end));
}

// A message as a run hands it over, keyed for comparison.
using Row = std::tuple<std::uint32_t, bool, FoundBy, std::string>;

std::vector<Row> Rows(const CRecordingSink& sink)
{
    std::vector<Row> rows;
    for (const RecordedMessage& m : sink.messages)
        rows.emplace_back(m.firstBlock, m.deleted, m.foundBy, m.text);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// What the mailbox file alone gives.
std::vector<Row> RunAlone(const std::vector<std::uint8_t>& mailbox)
{
    CScratchDir dir;
    CMailboxImage image;
    image.bytes = mailbox;
    image.Save(dir.File("alone.dbx"));
    CDbxRecovery engine;
    CRecordingObserver observer;
    CRecordingSink sink;
    EXPECT_TRUE(engine.Run(dir.File("alone.dbx"), observer, sink));
    return Rows(sink);
}

struct CarvedRun {
    CarvedMailbox mailbox;
    std::vector<Row> rows;
    std::vector<std::int64_t> positions; // of each recorded message's first block, in sink order
    std::vector<std::uint32_t> firstBlocks;
};

// Searches the file and runs an engine over each mailbox found.
std::vector<CarvedRun> Carve(const std::vector<std::uint8_t>& file)
{
    CScratchDir dir;
    CMailboxImage image;
    image.bytes = file;
    const std::string path = dir.File("image.bin");
    image.Save(path);
    CSourceFile source;
    EXPECT_TRUE(source.Open(path));
    CCarveScan scan;
    EXPECT_TRUE(scan.Scan(source));
    std::vector<CarvedRun> runs;
    for (const CarvedMailbox& m : scan.Mailboxes(source)) {
        CDbxRecovery engine;
        engine.SetSourceView(m.pieces, m.length);
        CRecordingObserver observer;
        CRecordingSink sink;
        EXPECT_TRUE(engine.Run(path, observer, sink));
        CarvedRun run{m, Rows(sink), {}, {}};
        for (const RecordedMessage& r : sink.messages) {
            run.positions.push_back(engine.SourcePosition(r.firstBlock));
            run.firstBlocks.push_back(r.firstBlock);
        }
        runs.push_back(std::move(run));
    }
    return runs;
}

std::vector<std::uint8_t> DeletedMix(std::uint32_t seed, std::size_t messages)
{
    CMailboxWriter writer = MakeDeletedMix(seed, messages);
    return writer.Build();
}

TEST(Carve, AViewReadsEachPieceFromItsPlaceInTheFile)
{
    // The file holds bytes 0..99; the view: offsets 0..9 at -5 (before the file's start), 10..19
    // at +50, from 20 at +70, and 30 bytes long.
    CScratchDir dir;
    CMailboxImage img;
    for (unsigned i = 0; i < 100; ++i)
        img.Put8(i, static_cast<std::uint8_t>(i));
    img.Save(dir.File("file.bin"));
    CSourceFile view;
    ASSERT_TRUE(view.OpenView(dir.File("file.bin"), {{0, -5}, {10, 50}, {20, 70}}, 30));
    EXPECT_EQ(view.Length(), 30u);
    struct Case {
        std::uint64_t offset;
        std::size_t n;
        std::vector<std::uint8_t> bytes;
        std::size_t held;
    };
    const Case cases[] = {
        {0, 7, {0, 0, 0, 0, 0, 0, 1}, 2},
        {8, 4, {3, 4, 60, 61}, 4},
        {18, 4, {68, 69, 90, 91}, 4},
        {28, 4, {98, 99, 0, 0}, 2},
        {40, 2, {0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset));
        std::vector<std::uint8_t> got(c.n, 0xEE);
        EXPECT_EQ(view.ReadAt(c.offset, got.data(), got.size()), c.held);
        EXPECT_EQ(got, c.bytes);
    }
    CSourceFile missingFront;
    ASSERT_TRUE(missingFront.OpenView(dir.File("file.bin"), {{0, 0, true}, {10, 0}}, 20));
    std::vector<std::uint8_t> got(4, 0xEE);
    EXPECT_EQ(missingFront.ReadAt(8, got.data(), got.size()), 2u);
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0, 0, 10, 11}));
    // How far the missing bytes go: to the next piece, or to the end after a missing last piece.
    CSourceFile gaps;
    ASSERT_TRUE(gaps.OpenView(dir.File("file.bin"), {{0, 0, true}, {10, 0}, {20, 0, true}, {30, 0, true}}, 50));
    for (const auto& [offset, until] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {0, 10}, {9, 10}, {10, 10}, {19, 19}, {20, 50}, {35, 50}})
        EXPECT_EQ(gaps.MissingUntil(offset), until) << offset;
    EXPECT_EQ(view.MissingUntil(3), 3u);
    EXPECT_EQ(view.FilePosition(3), -2);
    EXPECT_EQ(view.FilePosition(15), 65);
    EXPECT_EQ(view.FilePosition(25), 95);
}

TEST(Carve, BlockHeadersAreTakenAtAnyPositionOnlyWhenTheirFieldsFit)
{
    struct Case {
        const char* what;
        std::uint32_t self, size, length, next;
        bool taken;
    };
    const Case cases[] = {
        {"a block in use", 0x3000, 0x200, 0x1C4, 0x3210, true},
        {"the last block of a chain", 0x3000, 0x200, 12, 0, true},
        {"a freed block", 0x3000, 0x1FC, 0x210, 0x3210, true},
        {"no data", 0x3000, 0x200, 0, 0, false},
        {"more data than a block holds", 0x3000, 0x200, 0x201, 0, false},
        {"a freed block with another length", 0x3000, 0x1FC, 0x200, 0, false},
        {"another block size", 0x3000, 0x201, 0x100, 0, false},
        {"inside the file header", 0x1000, 0x200, 0x100, 0, false},
        {"next into the file header", 0x3000, 0x200, 0x100, 0x20, false},
        {"next to itself", 0x3000, 0x200, 0x100, 0x3000, false},
        {"no room left for the block", 0xFFFFFF00, 0x200, 0x100, 0, false},
    };
    for (const Case& c : cases) {
        for (const std::size_t at : {0u, 1u, 7u, 15u, 16u, 33u}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(at));
            std::vector<std::uint8_t> window(at + 64, 0);
            CMailboxImage img;
            img.bytes = window;
            img.Put32(at, c.self);
            img.Put32(at + 4, c.size);
            img.Put32(at + 8, c.length);
            img.Put32(at + 12, c.next);
            img.Put32(at + 16, 0xABCD);
            std::vector<CarvedBlock> found;
            std::uint64_t blockEnd = 0;
            FindBlockHeaders(img.bytes.data(), 1000, at + 20, found, blockEnd);
            ASSERT_EQ(found.size(), c.taken ? 1u : 0u);
            if (c.taken) {
                EXPECT_EQ(found[0].position, 1000 + at);
                EXPECT_EQ(found[0].Shift(), static_cast<std::int64_t>(1000 + at) - c.self);
                EXPECT_EQ(found[0].next, c.next);
                EXPECT_EQ(found[0].firstWord, 0xABCDu);
            }
        }
    }
}

TEST(Carve, AHeaderIsTakenOnlyWhenItsSixteenBytesAreInTheFile)
{
    // The words past the end of the file would read as zeros: a header cut there is none.
    CScratchDir dir;
    for (const std::size_t left : {16u, 15u, 12u, 8u}) {
        SCOPED_TRACE(std::to_string(left) + " bytes of the header in the file");
        CMailboxImage img;
        img.EnsureSize(0x4000);
        const std::uint64_t at = img.bytes.size() - left;
        const std::uint32_t header[4] = {0x3000, 0x200, 0x100, 0};
        for (std::size_t i = 0; i < left; ++i)
            img.Put8(at + i, reinterpret_cast<const std::uint8_t*>(header)[i]);
        const std::string path = dir.File("cut" + std::to_string(left) + ".bin");
        img.Save(path);
        CSourceFile source;
        ASSERT_TRUE(source.Open(path));
        CCarveScan scan;
        ASSERT_TRUE(scan.Scan(source));
        EXPECT_EQ(scan.Blocks().size(), left == 16 ? 1u : 0u);
    }
}

TEST(Carve, AHeaderInsideTheBlockBeforeItIsNone)
{
    // Headers 0x100 and 0x210 bytes after one taken, and one inside a block taken in the window
    // before.
    CMailboxImage img;
    img.EnsureSize(0x800);
    for (const std::uint32_t at : {0x0u, 0x100u, 0x210u, 0x500u}) {
        img.Put32(at, 0x5000 + at);
        img.Put32(at + 4, 0x200);
        img.Put32(at + 8, 0x40);
    }
    std::vector<CarvedBlock> found;
    std::uint64_t blockEnd = 0;
    FindBlockHeaders(img.bytes.data(), 0x3000, 0x700, found, blockEnd);
    std::vector<std::uint64_t> positions;
    for (const CarvedBlock& b : found)
        positions.push_back(b.position - 0x3000);
    EXPECT_EQ(positions, (std::vector<std::uint64_t>{0x0, 0x210, 0x500}));
    EXPECT_EQ(blockEnd, 0x3000u + 0x500 + 0x210);
    found.clear();
    blockEnd = 0x3400 + 0x100;
    FindBlockHeaders(img.bytes.data(), 0x3400, 0x700, found, blockEnd);
    EXPECT_EQ(found.size(), 2u); // 0x0 lies inside the block before, in the same cluster
    // In the next cluster of the file a header is taken, whatever the block before: a block
    // of a fragmented file runs on elsewhere.
    found.clear();
    blockEnd = 0x3000 + 0x100;
    FindBlockHeaders(img.bytes.data(), 0x3000, 0x700, found, blockEnd);
    EXPECT_EQ(found.size(), 3u);
}

TEST(Carve, HeadersAcrossTheScanWindowsAreFoundOnce)
{
    // A sparse file: the scan reads several windows, headers lie just before, on and across
    // their boundaries.
    CScratchDir dir;
    const std::string path = dir.File("sparse.bin");
    const std::uint64_t w = CCarveScan::kWindow;
    const std::vector<std::uint64_t> at = {w - 0x220, w - 3, w + 0x20D, 2 * w - 1, 2 * w + 0x20F};
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (const std::uint64_t p : at) {
            std::uint32_t header[4] = {0x5000, 0x200, 100, 0};
            ASSERT_EQ(::fseeko(f, static_cast<off_t>(p), SEEK_SET), 0);
            std::fwrite(header, 4, 4, f);
        }
        ASSERT_EQ(::fseeko(f, static_cast<off_t>(2 * w + 4096), SEEK_SET), 0);
        std::fputc(0, f);
        std::fclose(f);
    }
    CSourceFile source;
    ASSERT_TRUE(source.Open(path));
    CCarveScan scan;
    std::uint64_t reported = 0;
    ASSERT_TRUE(scan.Scan(source, nullptr, [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_GT(done, reported);
        EXPECT_EQ(total, source.Length());
        reported = done;
    }));
    EXPECT_EQ(reported, source.Length());
    std::vector<std::uint64_t> found;
    for (const CarvedBlock& b : scan.Blocks())
        found.push_back(b.position);
    EXPECT_EQ(found, at);
}

TEST(Carve, AMailboxAnywhereInAFileGivesWhatItGivesAlone)
{
    const std::vector<std::uint8_t> mailbox = DeletedMix(7, 30);
    const std::vector<Row> alone = RunAlone(mailbox);
    ASSERT_GT(alone.size(), 20u);
    ASSERT_TRUE(std::any_of(alone.begin(), alone.end(), [](const Row& r) { return std::get<1>(r); }));
    for (const std::size_t before : {0u, 1u, 4093u, 70001u}) {
        SCOPED_TRACE("random bytes in front: " + std::to_string(before));
        std::vector<std::uint8_t> file = RandomBytes(before, 11);
        Append(file, mailbox);
        Append(file, RandomBytes(50003, 12));
        const std::vector<CarvedRun> runs = Carve(file);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(runs[0].mailbox.header);
        ASSERT_EQ(runs[0].mailbox.pieces.size(), 1u);
        EXPECT_EQ(runs[0].mailbox.pieces[0].shift, static_cast<std::int64_t>(before));
        EXPECT_EQ(runs[0].rows, alone);
        for (std::size_t i = 0; i < runs[0].positions.size(); ++i)
            EXPECT_EQ(runs[0].positions[i], static_cast<std::int64_t>(before + runs[0].firstBlocks[i]));
    }
}

TEST(Carve, AMailboxCutShortInFrontGivesEveryMessageWhoseBlocksRemain)
{
    CMailboxWriter writer;
    std::mt19937 rng(5);
    for (unsigned i = 0; i < 40; ++i)
        writer.AddMessage(MakeMessageText(rng, i), i % 4 == 1);
    writer.SetScatterPercent(25, 9);
    const std::vector<std::uint8_t> mailbox = writer.Build();
    const std::vector<Row> alone = RunAlone(mailbox);

    constexpr std::uint32_t kCut = 20000;
    std::vector<std::uint8_t> file = RandomBytes(777, 3);
    Append(file, mailbox, kCut);
    const std::vector<CarvedRun> runs = Carve(file);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].mailbox.header);
    // What lay before the cut is missing, the rest at its shift.
    ASSERT_EQ(runs[0].mailbox.pieces.size(), 2u);
    EXPECT_TRUE(runs[0].mailbox.pieces[0].missing);
    EXPECT_FALSE(runs[0].mailbox.pieces[1].missing);
    EXPECT_GE(runs[0].mailbox.pieces[1].from, kCut);
    EXPECT_EQ(runs[0].mailbox.pieces[1].shift, 777 - static_cast<std::int64_t>(kCut));

    // Each message whose blocks all lie past the cut, with the same text and status. Without
    // the index the chain rebuild finds them.
    std::map<std::uint32_t, Row> carved;
    for (const Row& r : runs[0].rows)
        carved.emplace(std::get<0>(r), r);
    std::size_t expected = 0;
    for (const WrittenMessage& m : writer.Messages()) {
        if (*std::min_element(m.blocks.begin(), m.blocks.end()) < kCut)
            continue;
        ++expected;
        const auto a = std::find_if(alone.begin(), alone.end(),
                                    [&](const Row& r) { return std::get<0>(r) == m.firstBlock; });
        ASSERT_NE(a, alone.end());
        const auto c = carved.find(m.firstBlock);
        ASSERT_NE(c, carved.end()) << "message at " << m.firstBlock;
        EXPECT_EQ(std::get<1>(c->second), m.deleted);
        EXPECT_EQ(std::get<3>(c->second), std::get<3>(*a)) << "message at " << m.firstBlock;
    }
    EXPECT_GT(expected, 30u);
}

TEST(Carve, PiecesThatNothingJoinsAreMailboxesOfTheirOwnAndReadNothingBeyondThem)
{
    // A mailbox without its first 20 000 bytes and with 8 KiB missing in the middle: no file
    // header, no chain from one piece to the other.
    CMailboxWriter writer;
    std::mt19937 rng(8);
    for (unsigned i = 0; i < 40; ++i)
        writer.AddMessage(MakeMessageText(rng, i), i % 4 == 1);
    const std::vector<std::uint8_t> mailbox = writer.Build();
    const std::vector<Row> alone = RunAlone(mailbox);
    constexpr std::size_t kCut = 20000, kGapFrom = 40960, kGapTo = 49152;
    std::vector<std::uint8_t> file = RandomBytes(1000, 51);
    Append(file, mailbox, kCut, kGapFrom);
    Append(file, RandomBytes(5000, 52));
    Append(file, mailbox, kGapTo);
    Append(file, RandomBytes(3000, 53));

    const std::vector<CarvedRun> runs = Carve(file);
    ASSERT_EQ(runs.size(), 2u);
    // Every message whose blocks lie in one piece, as the mailbox alone gives it.
    const auto inPiece = [&](const WrittenMessage& m) {
        const auto [lo, hi] = std::minmax_element(m.blocks.begin(), m.blocks.end());
        return (*lo >= kCut && *hi + 0x210 <= kGapFrom) || *lo >= kGapTo;
    };
    std::size_t expected = 0;
    for (const WrittenMessage& m : writer.Messages()) {
        if (!inPiece(m))
            continue;
        ++expected;
        const auto a = std::find_if(alone.begin(), alone.end(),
                                    [&](const Row& r) { return std::get<0>(r) == m.firstBlock; });
        ASSERT_NE(a, alone.end());
        bool found = false;
        for (const CarvedRun& run : runs)
            for (const Row& r : run.rows)
                found = found || (std::get<0>(r) == m.firstBlock && std::get<3>(r) == std::get<3>(*a));
        EXPECT_TRUE(found) << "message at " << m.firstBlock;
    }
    EXPECT_GT(expected, 25u);
    // The random bytes around the pieces never get into a message: the texts are ASCII.
    for (const CarvedRun& run : runs)
        for (const Row& r : run.rows)
            for (const char ch : std::get<3>(r))
                ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << "message at " << std::get<0>(r);
}

TEST(Carve, MailboxesSideBySideAndOneInPiecesOutOfOrderAreKeptApart)
{
    const std::vector<std::uint8_t> a = DeletedMix(21, 12);
    const std::vector<std::uint8_t> b = DeletedMix(22, 9);
    CMailboxWriter writerC;
    std::mt19937 rng(23);
    for (unsigned i = 0; i < 16; ++i)
        writerC.AddMessage(MakeMessageText(rng, i), i % 5 == 2);
    const std::vector<std::uint8_t> c = writerC.Build();
    // Cut C where its blocks lie, on 4 KiB boundaries.
    std::uint32_t lastBlock = 0;
    for (const WrittenMessage& m : writerC.Messages())
        lastBlock = std::max(lastBlock, *std::max_element(m.blocks.begin(), m.blocks.end()));
    const std::size_t cut1 = lastBlock / 3 / 4096 * 4096;
    const std::size_t cut2 = lastBlock * 2 / 3 / 4096 * 4096;
    ASSERT_GT(cut1, 0x24BCu + 0x618);
    ASSERT_LT(cut1, cut2);

    std::vector<std::uint8_t> file = RandomBytes(3001, 31);
    Append(file, a);
    Append(file, RandomBytes(4096, 32));
    Append(file, c, cut2);          // C's last piece first
    Append(file, RandomBytes(513, 33));
    Append(file, b);
    Append(file, c, 0, cut1);       // its first piece
    Append(file, RandomBytes(7, 34));
    Append(file, c, cut1, cut2);    // its middle piece
    Append(file, RandomBytes(2222, 35));

    const std::vector<CarvedRun> runs = Carve(file);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].rows, RunAlone(a));
    EXPECT_EQ(runs[0].mailbox.pieces.size(), 1u);
    // Mailboxes come by the position of their lowest block: C's last piece lies before B.
    EXPECT_EQ(runs[1].mailbox.pieces.size(), 3u);
    EXPECT_EQ(runs[1].rows, RunAlone(c));
    EXPECT_EQ(runs[1].mailbox.pieces[1].from, cut1);
    EXPECT_EQ(runs[1].mailbox.pieces[2].from, cut2);
    EXPECT_EQ(runs[2].rows, RunAlone(b));
}

TEST(Carve, StrayHeadersInOtherDataMakeNoMailbox)
{
    struct Case {
        const char* what;
        std::uint32_t size, length, next;
    };
    const Case cases[] = {
        {"a last block", 0x200, 300, 0},
        {"a block naming a block that is not there", 0x200, 512, 0x9000},
        {"a freed block", 0x1FC, 0x210, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMailboxImage img;
        img.bytes = RandomBytes(100000, 41);
        img.Put32(5003, 0x4000);
        img.Put32(5007, c.size);
        img.Put32(5011, c.length);
        img.Put32(5015, c.next);
        EXPECT_TRUE(Carve(img.bytes).empty());
    }
}

} // namespace
} // namespace mendora::test
