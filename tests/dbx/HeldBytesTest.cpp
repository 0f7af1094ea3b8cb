// What a repaired deleted message still holds of the message it was: every byte outside the gaps
// the repair filled is the original's byte at the same place, and the original's length lies
// within what the blocks tell. The run hands it over with the text, and a copy made later says
// the same.
#include "DbxTestUtil.h"

#include <gtest/gtest.h>

#include <map>

namespace mendora::test {
namespace {

// Keeps what the run hands over, held bytes included.
class CHeldSink : public IRecoveredMessageSink {
public:
    std::vector<ExtractedMessage> messages;
    void AddRecoveredMessage(ExtractedMessage m) override { messages.push_back(std::move(m)); }
};

std::vector<ExtractedMessage> RunOnce(const std::string& path)
{
    CDbxRecovery engine;
    CRecordingObserver observer;
    CHeldSink sink;
    EXPECT_TRUE(engine.Run(path, observer, sink));
    return std::move(sink.messages);
}

// The property, for every deleted message the run hands over that starts where a written message
// started and took over no block itself (a later deleted message keeps the old bytes after its
// end in a block it took: it holds more than it was, and so is no one's copy). checked: how many
// were checked.
void ExpectHeldBytesTrue(const CMailboxWriter& writer, const std::string& path, std::size_t& checked)
{
    std::map<std::uint32_t, const WrittenMessage*> byFirst;
    std::set<std::size_t> tookABlock;
    for (const BlockReuse& r : writer.Reuses())
        if (writer.Messages()[r.laterMessage].deleted)
            tookABlock.insert(r.laterMessage);
    for (std::size_t k = 0; k < writer.Messages().size(); ++k)
        if (tookABlock.count(k) == 0)
            byFirst[writer.Messages()[k].firstBlock] = &writer.Messages()[k];

    CDbxRecovery copier;
    EXPECT_TRUE(copier.OpenSource(path));
    CRecordingObserver observer;
    CHeldSink sink;
    EXPECT_TRUE(copier.Run(path, observer, sink));
    CDbxRecovery::CCopyContext context;

    checked = 0;
    for (const ExtractedMessage& m : sink.messages) {
        if (!m.deleted)
            continue;
        SCOPED_TRACE(m.firstBlock);
        ASSERT_TRUE(m.held.repaired);
        // A later copy of the row says what the run said.
        std::string text;
        HeldBytes held;
        ASSERT_TRUE(copier.CopyMessageText(m.firstBlock, TextForm::Repaired, context, text, &held));
        EXPECT_EQ(text, m.text);
        EXPECT_EQ(held.placed, m.held.placed);
        EXPECT_EQ(held.minLength, m.held.minLength);
        EXPECT_EQ(held.maxLength, m.held.maxLength);
        EXPECT_EQ(held.gaps.size(), m.held.gaps.size());

        const auto it = byFirst.find(m.firstBlock);
        if (!m.held.placed || it == byFirst.end() || !it->second->survived.front())
            continue;
        const std::string& original = it->second->text;
        EXPECT_GE(original.size(), m.held.minLength);
        EXPECT_LE(original.size(), m.held.maxLength);
        std::size_t at = 0, gapBytes = 0;
        for (std::size_t g = 0; g <= m.held.gaps.size(); ++g) {
            const std::size_t end = g < m.held.gaps.size() ? m.held.gaps[g].at : std::max(at, m.text.size());
            if (end > at) {
                ASSERT_LE(end, original.size());
                EXPECT_EQ(m.text.substr(at, end - at), original.substr(at, end - at));
            }
            if (g < m.held.gaps.size()) {
                at = end + m.held.gaps[g].length;
                gapBytes += m.held.gaps[g].length;
            }
        }
        // Nothing but the pointer words and the blocks later mail took is left out.
        std::size_t lost = 0;
        for (const bool s : it->second->survived)
            lost += s ? 0 : 1;
        EXPECT_LE(gapBytes, 4 * it->second->blocks.size() + 512 * lost);
        ++checked;
    }
}

TEST(HeldBytes, WhatTheBlocksTellOfEachDeletedMessage)
{
    // Lengths that end the last block in its pointer word, fill it exactly, or leave some of it;
    // and messages of three blocks or more with their head, a middle block or their tail taken.
    struct Case {
        const char* what;
        std::size_t length;
        int reusedBlock; // -1: none
        std::uint64_t minLength, maxLength;
        bool placed;
    };
    const std::uint64_t none = HeldBytes::kNoBound;
    const std::vector<Case> cases = {
        {"one block", 300, -1, 300, 300, true},
        {"two blocks, two bytes in the second", 514, -1, 512, 516, true},
        {"two blocks, four bytes in the second", 516, -1, 512, 516, true},
        {"two blocks, five bytes in the second", 517, -1, 517, 517, true},
        {"two full blocks", 1024, -1, 1024, none, true},
        {"three blocks, the middle one taken", 1300, 1, 1300, 1300, true},
        {"three blocks, the last one taken", 1300, 2, 1024, none, true},
        {"three blocks, the first one taken", 1300, 0, 0, none, false},
    };
    CMailboxWriter writer;
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        std::string text = MakeMessageText(rng, static_cast<unsigned>(writer.Messages().size()));
        text.resize(c.length, 'x');
        writer.AddMessage(std::move(text), true);
    }
    for (std::size_t k = 0; k < cases.size(); ++k) {
        if (cases[k].reusedBlock < 0)
            continue;
        writer.AddMessage(MakeMessageText(rng, static_cast<unsigned>(100 + k))); // takes the block
        writer.ReuseBlock(k, static_cast<std::size_t>(cases[k].reusedBlock), writer.Messages().size() - 1);
    }
    CScratchDir dir;
    const std::string path = dir.File("mail.dbx");
    writer.Write(path);

    std::map<std::uint32_t, HeldBytes> held;
    for (ExtractedMessage& m : RunOnce(path))
        if (m.deleted)
            held[m.firstBlock] = m.held;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        const WrittenMessage& w = writer.Messages()[k];
        // A piece starts at its first block that is left.
        const std::uint32_t first = c.placed ? w.firstBlock : w.blocks[1];
        ASSERT_EQ(held.count(first), 1u);
        const HeldBytes& h = held[first];
        EXPECT_TRUE(h.repaired);
        EXPECT_EQ(h.placed, c.placed);
        if (!c.placed)
            continue;
        EXPECT_EQ(h.minLength, c.minLength);
        EXPECT_EQ(h.maxLength, c.maxLength);
    }
    std::size_t checked = 0;
    ExpectHeldBytesTrue(writer, path, checked);
    EXPECT_EQ(checked, cases.size() - 1);
}

TEST(HeldBytes, EveryHeldByteIsTheOriginalsInTheDeletedMix)
{
    for (const std::uint32_t seed : {3u, 11u}) {
        SCOPED_TRACE(seed);
        CMailboxWriter writer = MakeDeletedMix(seed, 200);
        CScratchDir dir;
        const std::string path = dir.File("mail.dbx");
        writer.Write(path);
        std::size_t checked = 0;
        ExpectHeldBytesTrue(writer, path, checked);
        EXPECT_GT(checked, 40u);
    }
}

TEST(HeldBytes, NothingIsHeldOfATextAsStoredOrAMessageNotDeleted)
{
    CMailboxWriter writer;
    std::mt19937 rng(8);
    writer.AddMessage(MakeMessageText(rng, 1));
    writer.AddMessage(MakeMessageText(rng, 2), true);
    CScratchDir dir;
    const std::string path = dir.File("mail.dbx");
    writer.Write(path);
    CDbxRecovery engine;
    ASSERT_TRUE(engine.OpenSource(path));
    CDbxRecovery::CCopyContext context;
    std::string text;
    for (const WrittenMessage& m : writer.Messages()) {
        HeldBytes held;
        held.repaired = true;
        ASSERT_TRUE(engine.CopyMessageText(m.firstBlock, TextForm::AsStored, context, text, &held));
        EXPECT_FALSE(held.repaired);
        held.repaired = true;
        ASSERT_TRUE(engine.CopyMessageText(m.firstBlock, TextForm::Repaired, context, text, &held));
        EXPECT_EQ(held.repaired, m.deleted);
    }
}

} // namespace
} // namespace mendora::test
