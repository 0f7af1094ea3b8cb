// Deleted messages whose blocks later mail partly took over: the links the freed blocks agree on,
// the joins across one reused block, and the rows the deeper pass makes of what no listed message
// holds.
#include "DbxTestUtil.h"
#include "dbx/repair/TextRepair.h"

#include <gtest/gtest.h>

#include <set>

namespace mendora::test {
namespace {

constexpr std::uint32_t B(unsigned k)
{
    return 0x3000 + k * 0x210;
}

// A message with header lines and a body of numbered lines; no body line looks like a header.
std::string Message(const std::string& name, std::size_t size)
{
    std::string t = "Received: from mail.example.net by mx.example.org; Tue, 3 Jun 2003 10:00:00 +0000\r\n"
                    "From: \"" + name + "\" <" + name + "@example.net>\r\nTo: <ben@example.org>\r\n"
                    "Subject: About " + name + "\r\n\r\n";
    for (unsigned line = 1; t.size() < size; ++line)
        t += "Line " + std::to_string(line) + " of the message from " + name + ".\r\n";
    return t;
}

// Lists the messages the index holds in the image, one message-information object each.
void Index(CMailboxImage& img, const std::vector<std::uint32_t>& firstBlocks)
{
    std::vector<CMailboxImage::Entry> entries;
    for (std::size_t i = 0; i < firstBlocks.size(); ++i) {
        const auto at = static_cast<std::uint32_t>(0x9400 + 0x40 * i);
        img.Info(at, {CMailboxImage::Inline(0x04, firstBlocks[i])});
        entries.push_back({at, 0, 0});
    }
    img.Header(static_cast<std::uint32_t>(firstBlocks.size()), 0x9000);
    img.Node(0x9000, 0, entries);
}

// What a repaired text must hold: blocks of original texts, and lost blocks between them.
struct Piece {
    const std::string* text; // null: a lost block
    unsigned block = 0;
};

// Checks every byte the layout knows (all but each block's first four and the lost blocks) and
// the length; a piece of a message starts with the header that says so.
void ExpectLayout(const std::string& got, const std::vector<Piece>& layout, bool pieceHeader)
{
    std::string_view text = got;
    if (pieceHeader) {
        // The header stands in the lost block's place: a plain piece's has no multipart.
        const std::string header = PieceHeader("");
        ASSERT_EQ(text.substr(0, header.size()), header);
        text.remove_prefix(header.size());
    }
    std::size_t at = 0;
    for (const Piece& p : layout) {
        if (!p.text) {
            at += 512;
            continue;
        }
        const std::string part = p.text->substr(512 * p.block, 512);
        ASSERT_LE(at + part.size(), text.size());
        EXPECT_EQ(text.substr(at + 4, part.size() - 4), std::string_view(part).substr(4))
            << "block " << p.block << " at " << at;
        at += part.size();
    }
    EXPECT_EQ(text.size(), at);
}

struct Row {
    std::uint32_t first;
    FoundBy by;
    bool operator<(const Row& o) const { return std::tie(first, by) < std::tie(o.first, o.by); }
    bool operator==(const Row& o) const { return first == o.first && by == o.by; }
};

struct RunResult {
    std::vector<RecordedMessage> messages;
    std::set<Row> listed;
    const RecordedMessage* At(std::uint32_t first, FoundBy by) const
    {
        for (const auto& m : messages)
            if (m.firstBlock == first && m.foundBy == by)
                return &m;
        return nullptr;
    }
};

// A run whose catalogue lists a message when its stored text has a Subject line.
RunResult RunOver(const CMailboxImage& img)
{
    CMailboxOnDisk mb(img);
    CRecordingObserver obs;
    CRecordingSink sink;
    sink.lists = [](const RecordedMessage& m) {
        return m.foundBy == FoundBy::Deep || m.AsStored().find("Subject:") != std::string::npos;
    };
    EXPECT_TRUE(mb.engine.Run(mb.path, obs, sink));
    RunResult r{sink.messages, {}};
    for (const auto& m : sink.messages)
        if (sink.lists(m))
            r.listed.insert({m.firstBlock, m.foundBy});
    // What the run handed over is what a later copy gives.
    CDbxRecovery::CCopyContext context;
    for (const Row& row : r.listed) {
        std::string copy;
        EXPECT_TRUE(mb.engine.CopyMessageText(row.first, TextForm::Repaired, context, copy));
        EXPECT_EQ(copy, r.At(row.first, row.by)->text) << row.first;
    }
    return r;
}

TEST(DeepPass, DeletedMessagesThatLaterMailPartlyTookOver)
{
    const std::string d = Message("Dora", 1400); // three blocks
    const std::string e = Message("Emil", 300);  // one block
    const std::string f = Message("Fay", 700);   // two blocks

    struct Case {
        const char* name;
        std::function<void(CMailboxImage&)> build;
        std::set<Row> listed;
        std::uint32_t first; // the row whose text is checked
        FoundBy by;
        std::vector<Piece> layout;
        bool pieceHeader;
    };
    const std::vector<Case> cases = {
        {"untouched", [&](CMailboxImage& img) { img.DeletedChain({B(0), B(1), B(2)}, d); },
         {{B(0), FoundBy::Scan}}, B(0), FoundBy::Scan, {{&d, 0}, {&d, 1}, {&d, 2}}, false},
        {"head reused",
         [&](CMailboxImage& img) {
             img.DeletedChain({B(0), B(1), B(2)}, d);
             img.Chain({B(0)}, e);
             Index(img, {B(0)});
         },
         {{B(0), FoundBy::Index}, {B(1), FoundBy::Deep}}, B(1), FoundBy::Deep,
         {{&d, 1}, {&d, 2}}, true},
        {"middle reused",
         [&](CMailboxImage& img) {
             img.DeletedChain({B(0), B(1), B(2)}, d);
             img.Chain({B(1)}, e);
             Index(img, {B(1)});
         },
         {{B(1), FoundBy::Index}, {B(0), FoundBy::Deep}}, B(0), FoundBy::Deep,
         {{&d, 0}, {nullptr}, {&d, 2}}, false},
        {"tail reused",
         [&](CMailboxImage& img) {
             img.DeletedChain({B(0), B(1), B(2)}, d);
             img.Chain({B(2)}, e);
             Index(img, {B(2)});
         },
         {{B(2), FoundBy::Index}, {B(0), FoundBy::Deep}}, B(0), FoundBy::Deep,
         {{&d, 0}, {&d, 1}}, false},
        // A later message took the middle block and was deleted in turn: the chain rebuild runs
        // from its end through its first block into the older message; the repaired text leaves
        // its bytes out, and it becomes a row of its own.
        {"middle reused and freed again",
         [&](CMailboxImage& img) {
             img.DeletedChain({B(0), B(1), B(2)}, d);
             img.DeletedChain({B(1), B(3)}, f);
         },
         {{B(0), FoundBy::Scan}, {B(1), FoundBy::Deep}}, B(0), FoundBy::Scan,
         {{&d, 0}, {nullptr}, {&d, 2}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMailboxImage img;
        img.Header(0, 0);
        img.EnsureSize(0xA000);
        c.build(img);
        const RunResult r = RunOver(img);
        EXPECT_EQ(r.listed, c.listed);
        const RecordedMessage* m = r.At(c.first, c.by);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->deleted);
        ExpectLayout(m->text, c.layout, c.pieceHeader);
    }
}

TEST(DeepPass, TheFreedAgainMessageIsWholeAndTheRawFormListsOnlyWhatThePhasesFind)
{
    const std::string d = Message("Dora", 1400);
    const std::string f = Message("Fay", 700);
    CMailboxImage img;
    img.Header(0, 0);
    img.EnsureSize(0xA000);
    img.DeletedChain({B(0), B(1), B(2)}, d);
    img.DeletedChain({B(1), B(3)}, f);
    const RunResult r = RunOver(img);
    const RecordedMessage* fay = r.At(B(1), FoundBy::Deep);
    ASSERT_NE(fay, nullptr);
    ExpectLayout(fay->text, {{&f, 0}, {&f, 1}}, false);

    CMailboxOnDisk mb(img);
    mb.engine.SetTextForm(TextForm::AsStored);
    CRecordingObserver obs;
    CRecordingSink sink;
    ASSERT_TRUE(mb.engine.Run(mb.path, obs, sink));
    for (const auto& m : sink.messages) {
        EXPECT_NE(m.foundBy, FoundBy::Deep);
        EXPECT_TRUE(m.storedText.empty());
    }
}

// The rules alone, on hand-made sets of freed blocks.
// An engine kept after its run for previews and saves lets go of what only the phases use; every
// message it hands over, repaired or as stored, comes out the same as before.
TEST(DeepPass, CopiesAfterTheRunStateIsReleasedAreTheSame)
{
    CMailboxWriter writer = MakeDeletedMix(17, 120);
    CMailboxOnDisk disk(writer.Build());
    CRecordingObserver observer;
    CRecordingSink sink;
    ASSERT_TRUE(disk.engine.Run(disk.path, observer, sink));
    ASSERT_GT(sink.messages.size(), 100u);
    const auto copies = [&] {
        std::vector<std::string> out;
        CDbxRecovery::CCopyContext context;
        for (const RecordedMessage& m : sink.messages) {
            for (TextForm form : {TextForm::Repaired, TextForm::AsStored}) {
                std::string text;
                EXPECT_TRUE(disk.engine.CopyMessageText(m.firstBlock, form, context, text));
                out.push_back(std::move(text));
            }
            out.push_back(disk.engine.IsDeepRow(m.firstBlock) ? "deep" : "");
        }
        return out;
    };
    const std::vector<std::string> before = copies();
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const std::string& t) { return t == "deep"; }));
    disk.engine.ReleaseRunState();
    EXPECT_TRUE(disk.engine.CandidateList().empty());
    EXPECT_EQ(copies(), before);
}

TEST(FreedChains, RunsAndJoins)
{
    using Runs = std::vector<std::vector<std::uint32_t>>;
    struct Case {
        const char* name;
        std::vector<FreedBlock> blocks; // offset, next, previous
        std::set<std::uint32_t> reused; // blocks that exist but are not freed
        Runs runs;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> joins; // run end -> joined block
    };
    const std::vector<Case> cases = {
        {"a whole chain", {{0x100, 0x200, 0}, {0x200, 0x300, 0x100}, {0x300, 0, 0x200}}, {},
         {{0x100, 0x200, 0x300}}, {}},
        {"one reused block in the middle",
         {{0x100, 0x200, 0}, {0x300, 0, 0x200}}, {0x200}, {{0x100}, {0x300}}, {{0x100, 0x300}}},
        {"the block in between does not exist", {{0x100, 0x200, 0}, {0x300, 0, 0x200}}, {},
         {{0x100}, {0x300}}, {}},
        {"two runs claim the reused block as next",
         {{0x100, 0x200, 0}, {0x150, 0x200, 0}, {0x300, 0, 0x200}}, {0x200},
         {{0x100}, {0x150}, {0x300}}, {}},
        {"two runs claim it as previous",
         {{0x100, 0x200, 0}, {0x300, 0, 0x200}, {0x350, 0, 0x200}}, {0x200},
         {{0x100}, {0x300}, {0x350}}, {}},
        {"a cycle of trusted links is cut at its lowest block",
         {{0x100, 0x200, 0x300}, {0x200, 0x300, 0x100}, {0x300, 0x100, 0x200}}, {},
         {{0x100, 0x200, 0x300}}, {}},
        {"joins that close a circle are cut before the lowest run",
         {{0x100, 0x200, 0x400}, {0x300, 0x400, 0x200}}, {0x200, 0x400},
         {{0x100}, {0x300}}, {{0x100, 0x300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::uint32_t> exists = c.reused;
        for (const FreedBlock& b : c.blocks)
            exists.insert(b.offset);
        const CFreedChains chains(c.blocks, [&](std::uint32_t at) { return exists.count(at) != 0; });
        Runs runs(chains.RunCount());
        for (CFreedChains::Index i = 0; i < chains.Size(); ++i)
            runs[chains.RunOf(i)].push_back(chains.Block(i).offset);
        EXPECT_EQ(runs, c.runs);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> joins;
        for (CFreedChains::Index i = 0; i < chains.Size(); ++i)
            if (const std::uint32_t to = chains.JoinAfterBlock(chains.Block(i).offset))
                joins.emplace_back(chains.Block(i).offset, to);
        EXPECT_EQ(joins, c.joins);
        for (CFreedChains::Index r = 0; r < chains.RunCount(); ++r) {
            if (chains.JoinedAfter(r) != CFreedChains::npos) {
                EXPECT_EQ(chains.JoinedBefore(chains.JoinedAfter(r)), r);
            }
        }
    }
}

} // namespace
} // namespace mendora::test
