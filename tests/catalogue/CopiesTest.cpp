// Deleted messages that are copies of mail still held: every copy found, whatever its blocks
// went through, and no near copy taken for one; across the mailboxes of a store recovered at
// once; and the save that leaves the copies out.
#include "../dbx/DbxTestUtil.h"
#include "MboxReader.h"
#include "MovedMailStore.h"
#include "catalogue/Copies.h"
#include "catalogue/SaveWithoutCopies.h"
#include "catalogue/TextDigest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace mendora::test {
namespace {

namespace fs = std::filesystem;

// A mailbox's run into its catalogue, each row noted into the finder (and passed on to next).
void Recover(const std::string& path, CCatalogue& catalogue, CCopyFinder& finder,
             std::size_t mailbox, ICommitListener* next = nullptr, CDbxRecovery* engine = nullptr)
{
    // When the caller passes an engine, as the save test does after opening its source, the run
    // goes through that one; otherwise a local engine serves this call only.
    CDbxRecovery own;
    CDbxRecovery& e = engine ? *engine : own;
    CRecordingObserver observer;
    // The sink is handed the notes' address, so the notes are declared first and outlive the run;
    // both end when this call returns.
    CCopyNotes notes(finder, mailbox, next);
    CCatalogueSink sink(catalogue, 2, &notes);
    // EXPECT rather than ASSERT, so a failed run is recorded but the caller still goes on to
    // measure whatever the catalogue got.
    EXPECT_TRUE(e.Run(path, observer, sink));
}

// The copies the finder found among a catalogue's rows: deleted row's first block -> original's.
std::map<std::uint32_t, CopyOrigin> CopiesFound(const CCatalogue& catalogue, const CCopyFinder& finder,
                                                std::size_t mailbox)
{
    // Keyed by first block rather than arrival index, so callers can compare against the block the
    // writer put each message at.
    std::map<std::uint32_t, CopyOrigin> out;
    for (std::size_t k = 0; k < catalogue.RowCount(); ++k) {
        const RecoveredMessage row = catalogue.RowByArrival(k);
        // The finder is asked by the row's arrival index within the mailbox, the same k the
        // catalogue lists it under.
        if (const auto origin = finder.CopyOf(mailbox, static_cast<std::uint32_t>(k))) {
            // Only deleted rows may be named as copies; an existing row named here fails the test.
            EXPECT_EQ(row.status, MessageStatus::Deleted);
            // Two rows with one first block would share a key, and the later would overwrite the
            // earlier.
            out[row.firstBlock] = *origin;
        }
    }
    return out;
}

// A message of about size bytes, headers and numbered lines; without a Message-ID if so told.
std::string Letter(unsigned n, std::size_t size, bool messageId = true, const std::string& body = "Line")
{
    // The Date's minute is 10 + n % 50, so letter 7 says 10:17 and letter 55 says 10:15, the same
    // minute as letter 5, though their subjects differ.
    std::string t = "Received: from mail.example.net by mx.example.org; Tue, 3 Jun 2003 10:00:00 +0000\r\n"
                    "From: \"Anna Berg\" <anna@example.net>\r\nTo: <ben@example.org>\r\n"
                    "Subject: Letter " + std::to_string(n) + "\r\nDate: Tue, 3 Jun 2003 10:" +
                    std::to_string(10 + n % 50) + ":00 +0000\r\n";
    // Cases without it check that copies are still found when no Message-ID is there to match on.
    if (messageId)
        t += "Message-ID: <letter." + std::to_string(n) + "@example.net>\r\n";
    t += "\r\n";
    // Whole lines are added until the size is reached, so the text usually overruns it before the
    // cut below.
    for (unsigned line = 1; t.size() < size; ++line)
        t += body + " " + std::to_string(line) + " of letter " + std::to_string(n) + ".\r\n";
    // This cuts back to exactly size bytes, possibly mid-line, so a length of 1026 gives 1026
    // bytes whatever the lines are; headers longer than size are cut too.
    t.resize(size);
    return t;
}

TEST(TextDigest, TheSameBytesHoweverCutAndNoOtherBytes)
{
    // A fixed seed keeps the random bytes, and so any failure, the same from run to run.
    std::mt19937 rng(2);
    std::string bytes(5000, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    const TextDigest whole = DigestOf(bytes);
    // Each piece length splits the input differently; with 508 it gives nine full pieces and a
    // last one of 428, with 7 a last one of 2.
    for (const std::size_t piece : {1u, 7u, 31u, 32u, 33u, 508u, 4999u}) {
        CTextDigester d;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            d.Add(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(d.Finish(), whole) << piece;
    }
    // Any byte changed, and any length, gives another digest.
    std::set<TextDigest> seen{whole};
    // Each change flips the low bit of one byte at the edges or the middle; a failed insert means
    // two different inputs gave one digest.
    for (const std::size_t at : {0u, 1u, 31u, 32u, 2500u, 4999u}) {
        std::string other = bytes;
        other[at] = static_cast<char>(other[at] ^ 1);
        EXPECT_TRUE(seen.insert(DigestOf(other)).second) << at;
    }
    // Zero runs of lengths 0 to 69 differ only in length, so they check that length alone changes
    // the digest.
    for (std::size_t n = 0; n < 70; ++n)
        EXPECT_TRUE(seen.insert(DigestOf(std::string(n, '\0'))).second) << n;
}

TEST(Copies, EveryCopyFoundNoNearCopyTakenInOneMailbox)
{
    // Which block of the deleted message later mail takes over: the first, the second, or the
    // last.
    enum Reuse { kNone = -1, kHead = 0, kMiddle = 1, kTail = 2 };
    struct Case {
        const char* what;
        std::size_t length;
        bool messageId;
        // The deleted message made of the listed one's text.
        std::function<std::string(const std::string&, unsigned)> deleted;
        int reuse;
        // The expected outcome: whether the finder should name this deleted message a copy of the
        // listed letter.
        bool copy;
    };
    const auto same = [](const std::string& t, unsigned) { return t; };
    // Only exact copies, whole or with a middle or last block taken, expect a copy; a changed
    // byte, a changed length, a different body or a lost first block expects none.
    const std::vector<Case> cases = {
        {"moved, one block", 400, true, same, kNone, true},
        {"moved, five blocks", 2400, true, same, kNone, true},
        {"moved, its last block holds two bytes", 1026, true, same, kNone, true},
        {"moved, it fills its blocks", 1536, true, same, kNone, true},
        {"moved, a middle block taken by later mail", 2400, true, same, kMiddle, true},
        {"moved, its last block taken by later mail", 2400, true, same, kTail, true},
        {"moved, its first block taken: a piece, no copy", 2400, true, same, kHead, false},
        {"moved, without Message-ID", 1800, false, same, kNone, true},
        {"moved, without Message-ID, a middle block taken", 1800, false, same, kMiddle, true},
        {"a line changed, same length", 1800, true,
         [](const std::string& t, unsigned) { return ChangeOneLine(t, true); }, kNone, false},
        {"a line changed, longer", 1800, true,
         [](const std::string& t, unsigned) { return ChangeOneLine(t, false); }, kNone, false},
        {"a line changed, a middle block taken", 2400, true,
         [](const std::string& t, unsigned) { return ChangeOneLine(t, true); }, kMiddle, false},
        {"a line changed, its last block taken", 2400, true,
         [](const std::string& t, unsigned) { return ChangeOneLine(t, true); }, kTail, false},
        {"the same headers, another body", 1800, true,
         [](const std::string& t, unsigned) {
             // Adding 4 steps past the blank line, so the substring keeps the header and its
             // CRLFCRLF ending.
             const std::size_t body = t.find("\r\n\r\n") + 4;
             std::string other = t.substr(0, body);
             // Whole lines are appended until at least the original length, so this near copy may
             // also run longer by part of a line.
             while (other.size() < t.size())
                 other += "Something else entirely.\r\n";
             return other;
         },
         kNone, false},
        {"the same headers, another body, a middle block taken", 2400, true,
         [](const std::string& t, unsigned n) {
             // The new body comes from a letter with the same n and size but "Other" lines, so the
             // headers match byte for byte and the total length equals t's.
             const std::size_t body = t.find("\r\n\r\n") + 4;
             return t.substr(0, body) + Letter(n, t.size(), true, "Other").substr(body);
         },
         kMiddle, false},
        {"cut short before the end", 1800, true, [](const std::string& t, unsigned) { return t.substr(0, 1500); },
         kNone, false},
        {"deleted for good", 1200, true, [](const std::string&, unsigned n) { return Letter(900 + n, 1200); },
         kNone, false},
    };

    // Listed letters go first, so listed letter k sits at index k; then each deleted variant; then
    // the letters that take blocks over.
    CMailboxWriter writer;
    for (std::size_t k = 0; k < cases.size(); ++k)
        writer.AddMessage(Letter(static_cast<unsigned>(k), cases[k].length, cases[k].messageId));
    std::vector<std::size_t> deletedAt;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        // deletedAt[k] records the index the variant of case k gets, for the reuse and the checks
        // below.
        deletedAt.push_back(writer.Messages().size());
        // The variant is built from the text written for case k, and true adds it as deleted.
        writer.AddMessage(cases[k].deleted(writer.Messages()[k].text, static_cast<unsigned>(k)), true);
    }
    for (std::size_t k = 0; k < cases.size(); ++k) {
        if (cases[k].reuse == kNone)
            continue;
        // Added last, this letter is at Messages().size() - 1 when ReuseBlock runs just below.
        writer.AddMessage(Letter(static_cast<unsigned>(500 + k), 700)); // takes the block over
        const std::size_t blocks = BlockCount(writer.Messages()[deletedAt[k]].text);
        // For a tail case, the index is BlockCount minus one, the last block of the deleted
        // message.
        const std::size_t block = cases[k].reuse == kHead ? 0 : cases[k].reuse == kMiddle ? 1 : blocks - 1;
        writer.ReuseBlock(deletedAt[k], block, writer.Messages().size() - 1);
    }
    CScratchDir dir;
    const std::string path = dir.File("Inbox.dbx");
    writer.Write(path);

    // The finder gets the list of every path up front; mailbox 0 is this path's place in it.
    CCopyFinder finder({path});
    CCatalogue catalogue;
    Recover(path, catalogue, finder, 0);
    // Decide follows the whole run, and CopyOf is read only after it.
    finder.Decide();
    const std::map<std::uint32_t, CopyOrigin> found = CopiesFound(catalogue, finder, 0);

    // Every deleted row's first block, to check that each case's message is listed at all before
    // asking whether it is a copy.
    std::set<std::uint32_t> deletedRows;
    for (std::size_t k = 0; k < catalogue.RowCount(); ++k)
        if (catalogue.RowByArrival(k).status == MessageStatus::Deleted)
            deletedRows.insert(catalogue.RowByArrival(k).firstBlock);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].what);
        const WrittenMessage& d = writer.Messages()[deletedAt[k]];
        // With its first block taken, the deleted message can be listed only from its second
        // block, so the row is looked up at blocks[1].
        const std::uint32_t row = cases[k].reuse == kHead ? d.blocks[1] : d.firstBlock;
        ASSERT_EQ(deletedRows.count(row), 1u); // listed, as a piece where its head is lost
        const auto it = found.find(row);
        if (!cases[k].copy)
            EXPECT_TRUE(it == found.end()) << "taken for a copy";
        else if (it == found.end())
            ADD_FAILURE() << "no copy found";
        else
            EXPECT_EQ(it->second, (CopyOrigin{0, writer.Messages()[k].firstBlock}));
    }
    std::size_t copies = 0;
    for (const Case& c : cases)
        copies += c.copy ? 1 : 0;
    // Beyond the cases one by one, this checks that no other row, such as a taking letter, was
    // named a copy.
    EXPECT_EQ(found.size(), copies);
    // Eight cases expect a copy, so the text reads "8 deleted messages are copies of mail the
    // mailbox still holds".
    EXPECT_EQ(CopiesText(found.size(), "mailbox", {}),
              std::to_string(copies) + " deleted messages are copies of mail the mailbox still holds");
}

TEST(Copies, EveryCopyOfAStoreFoundWithItsMailboxesRunAtOnce)
{
    BuiltStore store = MakeMovedMailStore(7, 4, 150);
    CScratchDir dir;
    store.Write(dir.Path());
    std::vector<std::string> paths;
    for (const BuiltStore::Box& box : store.boxes)
        paths.push_back(dir.File(box.file));
    // Guards that the built store gives enough copies and near copies for the comparison to mean
    // something.
    ASSERT_GT(store.FindableCopies().size(), 40u);
    ASSERT_GT(store.nearCopies.size(), 4u);

    // Keyed like found below: the copy's mailbox and first block, mapped to the original's mailbox
    // and first block.
    std::map<std::pair<std::size_t, std::uint32_t>, CopyOrigin> want;
    for (const auto& [copy, original] : store.FindableCopies())
        want[{copy.mailbox, store.FirstBlock(copy)}] = {original.mailbox, store.FirstBlock(original)};
    // With the existing messages' notes in memory, and with most of them written out.
    for (const std::size_t resident : {CCopyFinder::kResidentNotes, std::size_t{7}}) {
        SCOPED_TRACE(resident);
        // A fresh finder each pass, so both settings see the same rows from scratch; all threads
        // share it.
        CCopyFinder finder(paths, resident);
        std::vector<CCatalogue> catalogues(paths.size());
        {
            std::vector<std::thread> runs;
            for (std::size_t b = 0; b < paths.size(); ++b)
                runs.emplace_back([&, b] { Recover(paths[b], catalogues[b], finder, b); });
            for (std::thread& t : runs)
                t.join();
        }
        // Decide only after every join, so every mailbox's rows have been noted first.
        finder.Decide();
        std::map<std::pair<std::size_t, std::uint32_t>, CopyOrigin> found;
        for (std::size_t b = 0; b < paths.size(); ++b)
            for (const auto& [row, origin] : CopiesFound(catalogues[b], finder, b))
                found[{b, row}] = origin;
        // Exact equality: every findable copy is found at its origin, and no near copy is taken.
        EXPECT_EQ(found, want);
    }
}

// The rows a save of the mailbox writes, and how: every row of the scope, but the copies.
TEST(SaveWithoutCopies, LeavesTheCopiesOutAndKeepsTheOrder)
{
    // Inbox: listed mail, then deleted copies of some of it and deleted mail of its own.
    CMailboxWriter writer;
    // The fixed seed keeps the generated texts the same from run to run.
    std::mt19937 rng(12);
    std::vector<std::string> listed;
    for (unsigned i = 0; i < 8; ++i) {
        listed.push_back(MakeMessageText(rng, i));
        writer.AddMessage(listed.back());
    }
    for (unsigned i = 0; i < 8; ++i)
        writer.AddMessage(i % 2 == 0 ? listed[i] : MakeMessageText(rng, 100 + i), true);
    CScratchDir dir;
    const std::string path = dir.File("Inbox.dbx");
    writer.Write(path);

    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "deleted messages in a subfolder" : "every message in one file");
        CScratchDir out;
        SaveRequest request{SaveFormat::SaveAsMbox, out.Path(), "Inbox"};
        if (apart)
            request.deletedFolder = "Recovered deleted";
        // A fresh finder, catalogue and engine each pass, so notes and rows from one pass cannot
        // add to the next.
        CCopyFinder finder({path});
        CCatalogue catalogue;
        CDbxRecovery engine;
        // The engine is opened before the save is built and begun, then given to Recover, so the
        // run and the save share it.
        ASSERT_TRUE(engine.OpenSource(path));
        CSaveWithoutCopies save(engine, request, SaveScope::SaveAll, catalogue, finder, 0);
        ASSERT_TRUE(save.Begin());
        // The save is passed in as next, so it gets each row after the finder has noted it.
        Recover(path, catalogue, finder, 0, &save, &engine);
        finder.Decide();
        const SaveResult r = save.Finish();
        ASSERT_TRUE(r.Ok()) << r.error;
        // Mailbox 0 had four rows left out: the four even-index copies.
        EXPECT_EQ(save.LeftOut(), (std::map<std::size_t, std::size_t>{{0, 4}}));
        // Sixteen rows less four copies gives twelve written, of which the four odd-index deleted
        // messages count as deleted.
        EXPECT_EQ(r.counts.written, 12u);
        EXPECT_EQ(r.counts.deleted, 4u);

        // What each file holds: the rows in the order they came, but the copies.
        std::vector<std::string> want, wantDeleted;
        // The expected texts follow arrival order, skip every row the finder names a copy, and are
        // read from the engine in repaired form.
        for (std::size_t k = 0; k < catalogue.RowCount(); ++k) {
            const RecoveredMessage row = catalogue.RowByArrival(k);
            if (finder.CopyOf(0, static_cast<std::uint32_t>(k)))
                continue;
            CDbxRecovery::CCopyContext context;
            std::string text;
            ASSERT_TRUE(engine.CopyMessageText(row.firstBlock, TextForm::Repaired, context, text));
            (apart && row.status == MessageStatus::Deleted ? wantDeleted : want).push_back(LineEndsAside(text));
        }
        std::vector<std::string> got, gotDeleted;
        // The output file takes the request's name; mboxrd quoting is undone so the texts compare
        // with the engine's.
        for (const MboxMessage& m : ReadMboxWithGMime(out.File("Inbox")))
            got.push_back(UndoMboxrdQuoting(m.text));
        EXPECT_EQ(got, want);
        if (apart) {
            // With a deleted folder set, the deleted rows land in a subfolder file under
            // Inbox.sbd.
            for (const MboxMessage& m : ReadMboxWithGMime(out.File("Inbox.sbd/Recovered deleted")))
                gotDeleted.push_back(UndoMboxrdQuoting(m.text));
            EXPECT_EQ(gotDeleted, wantDeleted);
        }
    }
}

} // namespace
} // namespace mendora::test
