// What users come for: every deleted message the file still holds a block of is listed, with
// every byte the file holds at its place, nothing of another message, its fields right and its
// base64 attachments decoding to their full length; existing messages untouched. Measured on
// builder-made mailboxes where later mail took over blocks of deleted messages.
#include "../dbx/DbxTestUtil.h"
#include "Damage.h"
#include "RecoveryQuality.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace mendora::test {
namespace {

TEST(DeletedMail, TargetsHoldOnTheDeletedMix)
{
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        CScratchDir dir;
        const std::string path = dir.File("mix.dbx");
        CMailboxWriter writer = MakeDeletedMix(seed, 300);
        writer.Write(path);
        const RecoveryQuality q = MeasureRecovery(writer.Messages(), RecoverRows(path));
        SCOPED_TRACE(q.Report());

        EXPECT_GT(q.withLostBlock, 0u);
        EXPECT_EQ(q.listed, q.deletedMessages - q.withoutSurvivingBlock);
        EXPECT_EQ(q.statusWrong, 0u);
        EXPECT_EQ(q.bytesWrong, 0u);
        EXPECT_EQ(q.bytesRight, q.survivingBytes);
        EXPECT_EQ(q.foreignRuns, 0u);
        EXPECT_LE(q.StandInBytesPerListed(), 10.0);
        EXPECT_EQ(q.fromRight, q.fieldsChecked);
        EXPECT_EQ(q.toRight, q.fieldsChecked);
        EXPECT_EQ(q.subjectRight, q.fieldsChecked);
        EXPECT_EQ(q.dateRight, q.fieldsChecked);
        EXPECT_GT(q.attachments, 0u);
        EXPECT_EQ(q.attachmentsFound, q.attachments);
        EXPECT_EQ(q.attachmentLengthsRight, q.attachmentsEndHeld);
        EXPECT_EQ(q.groupsRight, q.groupsChecked);
        EXPECT_EQ(q.existingListed, q.existingMessages);
        EXPECT_EQ(q.existingTextRight, q.existingMessages);
        EXPECT_EQ(q.existingStatusRight, q.existingMessages);
        EXPECT_EQ(q.unmatchedRows, 0u);
    }
}

// A file that lost its index, lost its start, or lies in pieces inside a disk image: every
// message with a block left in the file is listed. Where the file holds a message whole it comes
// back whole, a piece of one that the client never deleted is an "Existing" row of the deeper
// pass, and no row holds another message's bytes.
TEST(DeletedMail, EveryMessageTheFileHoldsABlockOfIsListed)
{
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* what;
        std::function<Bytes(Bytes, std::vector<WrittenMessage>&)> damage;
        bool carve;
        bool whole; // every piece the file holds is put together again
    };
    const Case cases[] = {
        {"index root zeroed", [](Bytes f, auto&) { ZeroIndexRoot(f); return f; }, false, true},
        {"cut at a cluster", [](Bytes f, auto& m) { return CutFront(f, 40960, m); }, true, true},
        {"cut at an odd place", [](Bytes f, auto& m) { return CutFront(f, 40001, m); }, true, true},
        {"cut, in random bytes", [](Bytes f, auto& m) { return InNoise(CutFront(f, 52223, m), 7); }, true, true},
        {"clusters shuffled in random bytes", [](Bytes f, auto&) { return ShuffledPieces(f, 4096, 7); }, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CScratchDir dir;
        const std::string path = dir.File("damaged.bin");
        CMailboxWriter writer = MakeDeletedMix(5, 300);
        Bytes file = writer.Build();
        std::vector<WrittenMessage> written = writer.Messages();
        WriteFile(path, c.damage(std::move(file), written));
        const std::vector<RecoveredRow> rows = c.carve ? RecoverCarvedRows(path) : RecoverRows(path);
        const RecoveryQuality q = MeasureRecovery(written, rows);
        SCOPED_TRACE(q.Report());

        EXPECT_EQ(q.listed, q.deletedMessages - q.withoutSurvivingBlock);
        EXPECT_EQ(q.existingListed, q.existingMessages);
        EXPECT_EQ(q.existingStatusRight, q.existingMessages);
        EXPECT_EQ(q.existingPiecesListed, q.existingWithLostBlock - q.existingWithoutSurvivingBlock);
        EXPECT_EQ(q.existingPieceStatusRight, q.existingPiecesListed);
        for (const DeletedMessageQuality& piece : q.existingPieces) {
            if (piece.listed) {
                EXPECT_EQ(rows[piece.row].foundBy, "deep");
            }
        }
        if (!c.whole)
            continue;
        EXPECT_EQ(q.statusWrong, 0u);
        EXPECT_EQ(q.bytesWrong, 0u);
        EXPECT_EQ(q.foreignRuns, 0u);
        EXPECT_EQ(q.existingTextRight, q.existingMessages);
        EXPECT_EQ(q.existingPieceBytesRight, q.existingPieceBytes);
        EXPECT_EQ(q.existingPieceForeignRuns, 0u);
        EXPECT_EQ(q.unmatchedRows, 0u);
    }
}

TEST(DeletedMail, AsStoredTheRowsAreThoseOfTheIndexAndTheChainRebuild)
{
    // With the index and without it.
    for (const bool index : {true, false}) {
        SCOPED_TRACE(index ? "index" : "index root zeroed");
        CScratchDir dir;
        const std::string path = dir.File("mix.dbx");
        CMailboxWriter writer = MakeDeletedMix(4, 300);
        std::vector<std::uint8_t> file = writer.Build();
        if (!index)
            ZeroIndexRoot(file);
        WriteFile(path, file);
        const std::vector<RecoveredRow> repaired = RecoverRows(path);
        const std::vector<RecoveredRow> raw = RecoverRows(path, true);

        // The same rows but the deeper pass's, in the same order, with the same status.
        std::vector<std::pair<std::uint32_t, std::string>> a, b;
        for (const RecoveredRow& r : repaired)
            if (r.foundBy != "deep")
                a.emplace_back(r.firstBlock, r.status);
        for (const RecoveredRow& r : raw)
            b.emplace_back(r.firstBlock, r.status);
        EXPECT_EQ(a, b);
        EXPECT_LT(b.size(), repaired.size());

        // Texts as stored: an existing message as written, a deleted one block by block.
        for (const RecoveredRow& r : raw) {
            for (const WrittenMessage& m : writer.Messages()) {
                if (m.firstBlock != r.firstBlock || !std::all_of(m.survived.begin(), m.survived.end(),
                                                                 [](bool s) { return s; }))
                    continue;
                EXPECT_EQ(r.text, m.deleted ? DeletedMessageText(m.blocks, m.text, "") : m.text);
            }
        }
    }
}

} // namespace
} // namespace mendora::test
