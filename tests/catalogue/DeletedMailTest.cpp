// What users come for: every deleted message the file still holds a block of is listed, with
// every byte the file holds at its place, nothing of another message, its fields right and its
// base64 attachments decoding to their full length; existing messages untouched. Measured on
// builder-made mailboxes where later mail took over blocks of deleted messages.
#include "../dbx/DbxTestUtil.h"
#include "RecoveryQuality.h"

#include <algorithm>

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

TEST(DeletedMail, AsStoredTheRowsAreThoseOfTheIndexAndTheChainRebuild)
{
    CScratchDir dir;
    const std::string path = dir.File("mix.dbx");
    CMailboxWriter writer = MakeDeletedMix(4, 300);
    writer.Write(path);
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

} // namespace
} // namespace mendora::test
