// The test mailbox builder's reuse of freed blocks: what a deleted message keeps when a later
// message takes one of its blocks over, and the mix of deleted mail built on it.
#include "DbxTestUtil.h"

#include "dbx/ByteOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace mendora::test {
namespace {

struct BlockFields {
    std::uint32_t self = 0;
    std::uint32_t size = 0;
    std::uint32_t length = 0;
    std::uint32_t next = 0;
    bool operator==(const BlockFields&) const = default;
};

std::ostream& operator<<(std::ostream& out, const BlockFields& b)
{
    return out << "{self " << b.self << ", size " << b.size << ", length " << b.length
               << ", next " << b.next << "}";
}

std::uint32_t WordAt(const std::vector<std::uint8_t>& file, std::uint32_t at)
{
    return LoadU32LE(file.data() + at);
}

BlockFields HeaderAt(const std::vector<std::uint8_t>& file, std::uint32_t at)
{
    return {WordAt(file, at), WordAt(file, at + 4), WordAt(file, at + 8), WordAt(file, at + 12)};
}

// The block's 512 data bytes from the given one on.
std::string DataAt(const std::vector<std::uint8_t>& file, std::uint32_t block, std::size_t from)
{
    return std::string(file.begin() + block + 16 + from, file.begin() + block + 16 + 512);
}

// Text of exactly the given length whose lines name the message and their position, so that
// every stretch of it differs from every other.
std::string Lines(const std::string& tag, std::size_t bytes)
{
    std::string text;
    for (unsigned line = 0; text.size() < bytes; ++line)
        text += tag + " line " + std::to_string(line) + " of a test message\r\n";
    text.resize(bytes);
    return text;
}

// The message's part in block k, padded with what the builder leaves past the text: zeros.
std::string Part(const std::string& text, std::size_t k)
{
    std::string part = text.substr(std::min(text.size(), 512 * k), 512);
    part.resize(512, '\0');
    return part;
}

// The block headers and pointer words of a chain as the mail client leaves it deleted, and its
// bytes after the pointer words; skip names a block not to look at.
void ExpectFreedChain(const std::vector<std::uint8_t>& file, const WrittenMessage& m,
                      std::size_t skip = SIZE_MAX)
{
    for (std::size_t k = 0; k < m.blocks.size(); ++k) {
        if (k == skip)
            continue;
        SCOPED_TRACE("block " + std::to_string(k));
        const std::uint32_t at = m.blocks[k];
        const std::uint32_t next = k + 1 < m.blocks.size() ? m.blocks[k + 1] : 0;
        EXPECT_EQ(HeaderAt(file, at), (BlockFields{at, 0x1FC, 0x210, next}));
        EXPECT_EQ(WordAt(file, at + 16), k == 0 ? 0 : m.blocks[k - 1]);
        EXPECT_EQ(DataAt(file, at, 4), Part(m.text, k).substr(4));
    }
}

TEST(MailboxBuilderReuse, TakenBlockBecomesTheLaterMessagesAndTheRestOfTheChainStays)
{
    struct Case {
        const char* what;
        std::size_t block; // of the deleted message's four
        bool laterDeleted;
        std::size_t laterLength;
    };
    const Case cases[] = {
        {"head, by an existing message", 0, false, 1300},
        {"middle, by an existing message", 2, false, 700},
        {"tail, by a short existing message: the rest of the block stays", 3, false, 300},
        {"head, by a short deleted message", 0, true, 200},
        {"middle, by a deleted message", 1, true, 1100},
        {"tail, by a deleted message", 3, true, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMailboxWriter writer;
        writer.AddMessage(Lines("first", 800));
        writer.AddMessage(Lines("deleted", 1900), true);
        writer.AddMessage(Lines("between", 600));
        writer.AddMessage(Lines("later", c.laterLength), c.laterDeleted);
        writer.AddMessage(Lines("last", 900));
        writer.ReuseBlock(1, c.block, 3);
        const std::vector<std::uint8_t> file = writer.Build();
        const WrittenMessage& deleted = writer.Messages()[1];
        const WrittenMessage& later = writer.Messages()[3];
        ASSERT_EQ(deleted.blocks.size(), 4u);

        std::vector<bool> survived(4, true);
        survived[c.block] = false;
        EXPECT_EQ(deleted.survived, survived);
        EXPECT_EQ(later.survived, std::vector<bool>(later.blocks.size(), true));

        // The deleted chain keeps every other block as the client freed it: the block before
        // still names the taken one as next, the one after still points back at it.
        ExpectFreedChain(file, deleted, c.block);

        // The taken block is the later message's first; its other blocks are fresh.
        const std::uint32_t taken = deleted.blocks[c.block];
        ASSERT_EQ(later.firstBlock, taken);
        ASSERT_EQ(later.blocks.front(), taken);
        std::set<std::uint32_t> others;
        for (std::size_t i = 0; i < writer.Messages().size(); ++i) {
            if (i != 3)
                others.insert(writer.Messages()[i].blocks.begin(),
                              writer.Messages()[i].blocks.end());
        }
        for (std::size_t k = 1; k < later.blocks.size(); ++k)
            EXPECT_EQ(others.count(later.blocks[k]), 0u) << "later block " << k;

        const std::size_t used = std::min<std::size_t>(512, c.laterLength);
        if (c.laterDeleted) {
            ExpectFreedChain(file, later, c.laterLength < 512 ? 0 : SIZE_MAX);
            if (c.laterLength < 512) {
                // A short message freed again: its pointer word, its bytes, then the old ones.
                EXPECT_EQ(HeaderAt(file, taken), (BlockFields{taken, 0x1FC, 0x210, 0}));
                EXPECT_EQ(WordAt(file, taken + 16), 0u);
                EXPECT_EQ(DataAt(file, taken, 4).substr(0, used - 4), later.text.substr(4));
            }
        } else {
            const std::uint32_t next = later.blocks.size() > 1 ? later.blocks[1] : 0;
            EXPECT_EQ(HeaderAt(file, taken),
                      (BlockFields{taken, 0x200, static_cast<std::uint32_t>(used), next}));
            EXPECT_EQ(DataAt(file, taken, 0).substr(0, used), later.text.substr(0, used));
        }
        // Past a short last part the block keeps what the deleted message left there.
        EXPECT_EQ(DataAt(file, taken, used), Part(deleted.text, c.block).substr(used));

        // The engine reads every existing message back whole through the index.
        CMailboxOnDisk mb(file);
        CRecordingObserver observer;
        CRecordingSink sink;
        ASSERT_TRUE(mb.engine.Run(mb.path, observer, sink));
        for (const WrittenMessage& m : writer.Messages()) {
            if (m.deleted)
                continue;
            const auto row = std::find_if(sink.messages.begin(), sink.messages.end(),
                                          [&](const RecordedMessage& r) {
                                              return r.firstBlock == m.firstBlock && !r.deleted;
                                          });
            ASSERT_NE(row, sink.messages.end()) << "message at " << m.firstBlock;
            EXPECT_EQ(row->text, m.text);
        }
    }
}

TEST(MailboxBuilderReuse, RefusesWhatTheClientCannotDo)
{
    struct Case {
        const char* what;
        std::size_t deleted;
        std::size_t block;
        std::size_t later;
    };
    const Case cases[] = {
        {"later message before the deleted one", 2, 0, 1},
        {"later message that is the deleted one", 2, 0, 2},
        {"later message past the end", 2, 0, 5},
        {"block of an existing message", 0, 0, 4},
        {"block past the chain's end", 2, 2, 4},
        {"block taken over already", 2, 1, 4},
        {"later message that takes a block already", 2, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMailboxWriter writer;
        writer.AddMessage(Lines("a", 700));
        writer.AddMessage(Lines("b", 700), true);
        writer.AddMessage(Lines("c", 1000), true); // two blocks
        writer.AddMessage(Lines("d", 700));
        writer.AddMessage(Lines("e", 700));
        writer.ReuseBlock(2, 1, 3);
        EXPECT_THROW(writer.ReuseBlock(c.deleted, c.block, c.later), std::invalid_argument);
        EXPECT_EQ(writer.Reuses().size(), 1u);
    }
}

TEST(MailboxBuilderMix, DeletedMixHoldsWhatItPromises)
{
    CMailboxWriter writer = MakeDeletedMix(42);
    const std::vector<std::uint8_t> file = writer.Build();
    const std::vector<WrittenMessage>& messages = writer.Messages();
    ASSERT_GE(messages.size(), 300u);

    std::size_t deleted = 0;
    std::size_t candidates = 0;
    std::size_t scattered = 0;
    std::set<std::string> firstLines;
    for (const WrittenMessage& m : messages) {
        deleted += m.deleted ? 1 : 0;
        candidates += m.deleted && m.blocks.size() >= 3 ? 1 : 0;
        scattered += std::is_sorted(m.blocks.begin() + 1, m.blocks.end()) ? 0 : 1;
        firstLines.insert(m.text.substr(0, m.text.find(':')));
    }
    EXPECT_EQ(deleted, (messages.size() * 3 + 5) / 10);
    EXPECT_GT(scattered, 0u);
    EXPECT_EQ(firstLines, (std::set<std::string>{"From", "Received", "Return-Path"}));

    // A quarter of the deleted messages of three blocks or more lose one block each: heads,
    // middles and tails alike, to later messages both existing and deleted.
    const std::vector<BlockReuse>& reuses = writer.Reuses();
    EXPECT_EQ(reuses.size(), (candidates + 2) / 4);
    std::size_t heads = 0, middles = 0, tails = 0, byDeleted = 0;
    std::set<std::size_t> losers;
    for (const BlockReuse& r : reuses) {
        const WrittenMessage& victim = messages[r.deletedMessage];
        ASSERT_TRUE(victim.deleted);
        ASSERT_GE(victim.blocks.size(), 3u);
        ASSERT_LT(r.deletedMessage, r.laterMessage);
        EXPECT_TRUE(losers.insert(r.deletedMessage).second) << "one block per message";
        heads += r.blockIndex == 0 ? 1 : 0;
        tails += r.blockIndex + 1 == victim.blocks.size() ? 1 : 0;
        middles += r.blockIndex > 0 && r.blockIndex + 1 < victim.blocks.size() ? 1 : 0;
        byDeleted += messages[r.laterMessage].deleted ? 1 : 0;
        EXPECT_EQ(messages[r.laterMessage].firstBlock, victim.blocks[r.blockIndex]);
    }
    EXPECT_LE(std::max({heads, middles, tails}) - std::min({heads, middles, tails}), 1u);
    EXPECT_GT(byDeleted, 0u);
    EXPECT_LT(byDeleted, reuses.size());

    // Exactly the taken blocks are marked lost.
    std::size_t lost = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        for (std::size_t k = 0; k < messages[i].survived.size(); ++k) {
            if (messages[i].survived[k])
                continue;
            ++lost;
            EXPECT_TRUE(losers.count(i)) << "message " << i << " block " << k;
        }
    }
    EXPECT_EQ(lost, reuses.size());

    // The same seed gives the same file.
    CMailboxWriter again = MakeDeletedMix(42);
    EXPECT_EQ(again.Build(), file);

    // Every existing message reads back whole through the index, those that took a freed block
    // over included.
    CMailboxOnDisk mb(file);
    CRecordingObserver observer;
    CRecordingSink sink;
    ASSERT_TRUE(mb.engine.Run(mb.path, observer, sink));
    std::map<std::uint32_t, std::string> existing;
    for (const RecordedMessage& r : sink.messages) {
        if (!r.deleted)
            existing[r.firstBlock] = r.text;
    }
    for (const WrittenMessage& m : messages) {
        if (m.deleted)
            continue;
        EXPECT_EQ(existing[m.firstBlock], m.text) << "message at " << m.firstBlock;
    }
}

} // namespace
} // namespace mendora::test
