/*
 * Tests the catalogue that turns recovered message texts into list rows: which texts get a row,
 * what each column shows, and that the newest row sits at the top. Rows are kept in a packed store
 * that writes texts out past a resident byte budget. The store must give every field back
 * unchanged, whether read by display index, by arrival index, or by generation from another
 * thread. The sink feeds the same catalogue from parallel parsing. It must keep arrival order and
 * deliver rows before the next status text, which is checked on a synthetic mailbox run and on
 * real mailbox files when they are present.
 */
#include "../dbx/DbxTestUtil.h"
#include "catalogue/Catalogue.h"

#include <gtest/gtest.h>

namespace mendora::test {
namespace {

// Joins a header block, each of whose lines must end in CRLF, to a body, with the blank line that
// ends the header between them.
std::string Msg(const std::string& headers, const std::string& body = "Hello.\r\n")
{
    return headers + "\r\n" + body;
}

const std::string kPlain = Msg("From: Anna <anna@example.net>\r\nTo: ben@example.org\r\n"
                               "Subject: One\r\nDate: Mon, 5 Jan 2004 09:12:00 +0000\r\n");

// Builds a multipart/mixed message with boundary xx: one plain-text part, then one base64 part for
// each Content-Disposition value given, then the closing boundary.
std::string WithAttachments(const std::vector<std::string>& dispositions)
{
    std::string m = "From: a@example.net\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"xx\"\r\n\r\n"
                    "--xx\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n";
    for (const std::string& d : dispositions)
        m += "--xx\r\nContent-Type: application/octet-stream\r\nContent-Disposition: " + d +
             "\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n";
    return m + "--xx--\r\n";
}

TEST(Catalogue, RowsAreInsertedAtTheTopAndCounted)
{
    // Records the observer's calls in order, so the test can check that each row event comes just
    // before the counter text it raises.
    struct Observer : ICatalogueObserver {
        std::vector<std::string> events;
        void OnRowInserted(const RecoveredMessage& r) override { events.push_back("row:" + r.subject); }
        void OnCounterText(std::string_view t) override { events.emplace_back(t); }
    } obs;
    CCatalogue cat;
    cat.SetObserver(&obs);
    // Each message is added as existing with block 100. The newest goes to row 0, so Three ends on
    // top and One at the bottom.
    for (const char* s : {"One", "Two", "Three"})
        ASSERT_TRUE(cat.AddRecoveredText(Msg(std::string("From: x@example.net\r\nSubject: ") + s + "\r\n"),
                                         false, 100));
    ASSERT_EQ(cat.RowCount(), 3u);
    EXPECT_EQ(cat.Row(0).subject, "Three");
    EXPECT_EQ(cat.Row(2).subject, "One");
    EXPECT_EQ(cat.CounterText(), "Emails          :  3");
    EXPECT_EQ(obs.events, (std::vector<std::string>{"row:One", "Emails          :  1", "row:Two",
                                                    "Emails          :  2", "row:Three",
                                                    "Emails          :  3"}));
    // Clear sends the counter text again, now with a count of 0.
    cat.Clear();
    EXPECT_EQ(cat.RowCount(), 0u);
    EXPECT_EQ(obs.events.back(), "Emails          :  0");
}

TEST(Catalogue, Columns)
{
    CCatalogue cat;
    // true gives the Deleted status and image 1 in the mark column. Block 0x80000001 = 2147483649
    // checks the offset column past the signed 32-bit range.
    ASSERT_TRUE(cat.AddRecoveredText(kPlain, true, 0x80000001u));
    const RecoveredMessage r = cat.Row(0);
    EXPECT_EQ(r.ColumnText(RecoveredMessage::kColFrom), "Anna <anna@example.net>");
    EXPECT_EQ(r.ColumnText(RecoveredMessage::kColTo), "ben@example.org");
    EXPECT_EQ(r.ColumnText(RecoveredMessage::kColSubject), "One");
    EXPECT_EQ(r.ColumnText(RecoveredMessage::kColStatus), "Deleted");
    EXPECT_EQ(r.ColumnText(RecoveredMessage::kColOffset), "2147483649"); // unsigned decimal
    // The date column is compared with LocaleDateText rather than a fixed string, because its form
    // follows the locale.
    EXPECT_EQ(r.receivedTime, 1073293920);
    EXPECT_EQ(r.ColumnText(RecoveredMessage::kColDate), LocaleDateText(1073293920));
    EXPECT_FALSE(r.ColumnText(RecoveredMessage::kColDate).empty());
    EXPECT_EQ(r.ColumnImage(RecoveredMessage::kColMark), 1);
    // -1 means no image, since the message has no attachment.
    EXPECT_EQ(r.ColumnImage(RecoveredMessage::kColAttachment), -1);

    ASSERT_TRUE(cat.AddRecoveredText(kPlain, false, 7));
    EXPECT_EQ(cat.Row(0).ColumnText(RecoveredMessage::kColStatus), "Existing");
}


// Rows are kept packed, their texts partly written out: every field comes back as it went in,
// texts of any length (past the one-byte length, past the resident budget) and rows without a
// time included, whether the texts stayed in memory or were read back.
TEST(Catalogue, RowsComeBackAsInserted)
{
    // Builds a row directly. Its to field comes from the block, so every row's to text differs.
    auto make = [](std::string from, std::string subject, std::optional<std::int64_t> t,
                   bool deleted, bool attachment, std::uint32_t block, FoundBy by,
                   std::uint32_t mailbox) {
        RecoveredMessage r;
        r.from = std::move(from);
        r.to = "to-" + std::to_string(block);
        r.subject = std::move(subject);
        r.receivedTime = t;
        r.date = LocaleDateText(t);
        r.status = deleted ? MessageStatus::Deleted : MessageStatus::Existing;
        r.hasAttachment = attachment;
        r.firstBlock = block;
        r.foundBy = by;
        r.mailbox = mailbox;
        return r;
    };
    // The rows cover empty texts with no time, 127- and 128-byte texts, a 70000-byte subject,
    // negative and beyond-32-bit times, and all-ones block and mailbox numbers.
    const std::vector<RecoveredMessage> rows = {
        make("", "", std::nullopt, false, false, 0, FoundBy::Index, 0),
        make("a@example.net", std::string(127, 's'), 0, true, true, 0xFFFFFFFFu, FoundBy::Scan, 3),
        make(std::string(128, 'f'), "x", -86400, false, true, 0x24BC, FoundBy::Deep, 0xFFFFFFFFu),
        make("b@example.net", std::string(70000, 'l'), 1073293920, true, false, 7, FoundBy::Index, 1),
        make("c@example.net", "after the long one", 4102444800, false, false, 8, FoundBy::Scan, 0),
    };
    auto expectSame = [](const RecoveredMessage& got, const RecoveredMessage& want) {
        EXPECT_EQ(got.from, want.from);
        EXPECT_EQ(got.to, want.to);
        EXPECT_EQ(got.subject, want.subject);
        EXPECT_EQ(got.receivedTime, want.receivedTime);
        EXPECT_EQ(got.date, want.date);
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.hasAttachment, want.hasAttachment);
        EXPECT_EQ(got.firstBlock, want.firstBlock);
        EXPECT_EQ(got.foundBy, want.foundBy);
        EXPECT_EQ(got.mailbox, want.mailbox);
    };

    // The default budget must keep everything resident, while 200 bytes and 1 byte force texts
    // out. SpilledBytes must therefore be positive exactly for those two.
    for (const std::size_t resident : {CRowStore::kResidentBytes, std::size_t{200}, std::size_t{1}}) {
        SCOPED_TRACE(resident);
        CRowStore store(resident);
        for (const RecoveredMessage& r : rows)
            store.Append(r);
        ASSERT_EQ(store.Size(), rows.size());
        EXPECT_EQ(store.SpilledBytes() > 0, resident != CRowStore::kResidentBytes);
        // Rows are read back last to first, so texts that were written out are not fetched in the
        // order they were written.
        for (std::size_t k = rows.size(); k-- > 0;)
            expectSame(store.At(k), rows[k]);
        EXPECT_THROW(store.At(rows.size()), std::out_of_range);
        // After Clear the store takes rows again from index 0.
        store.Clear();
        store.Append(rows[2]);
        expectSame(store.At(0), rows[2]);
    }

    CCatalogue cat;
    for (const RecoveredMessage& r : rows)
        cat.InsertRow(r);
    std::size_t i = rows.size();
    // The catalogue lists newest first, so ForEachRow meets the rows in reverse and i counts down
    // to 0.
    cat.ForEachRow([&](const RecoveredMessage& got) { expectSame(got, rows[--i]); });
    EXPECT_EQ(i, 0u);
    EXPECT_EQ(cat.Row(0).subject, "after the long one");
    // RowByArrival counts from the first row inserted, so arrival 3 is the 70000-byte row.
    EXPECT_EQ(cat.RowByArrival(3).subject.size(), 70000u);
    EXPECT_THROW(cat.Row(rows.size()), std::out_of_range);
    // Each row's mailbox and status without its texts; the end clamped to the rows there are.
    const std::vector<CCatalogue::RowPlace> places = cat.PlacesByArrival(1, 99);
    // PlacesByArrival(1, 99) gives arrivals 1 to 4, one place each.
    ASSERT_EQ(places.size(), rows.size() - 1);
    for (std::size_t k = 1; k < rows.size(); ++k) {
        EXPECT_EQ(places[k - 1].mailbox, rows[k].mailbox);
        EXPECT_EQ(places[k - 1].deleted, rows[k].status == MessageStatus::Deleted);
    }
    // Rows read by arrival from another thread: only those of the generation meant, all there.
    const std::uint64_t generation = cat.Generation();
    std::vector<RecoveredMessage> read;
    // The range is half-open: 1 to 3 gives arrivals 1 and 2.
    ASSERT_TRUE(cat.RowsByArrival(1, 3, generation, read));
    ASSERT_EQ(read.size(), 2u);
    expectSame(read[0], rows[1]);
    expectSame(read[1], rows[2]);
    // Unlike PlacesByArrival, this call refuses an end past the rows there are instead of clamping
    // it.
    EXPECT_FALSE(cat.RowsByArrival(3, rows.size() + 1, generation, read));
    // Clear starts a new generation, so the old number is refused although a row exists at 0. read
    // still holds two rows after the refusals.
    cat.Clear();
    cat.InsertRow(rows[0]);
    EXPECT_FALSE(cat.RowsByArrival(0, 1, generation, read));
    EXPECT_EQ(read.size(), 2u);
    EXPECT_TRUE(cat.RowsByArrival(0, 1, cat.Generation(), read));
}

TEST(Catalogue, WhichMessagesAreListed)
{
    // Each case says whether the text gets a row and, if it does, whether the attachment mark is
    // set.
    struct Case {
        const char* name;
        std::string text;
        bool listed;
        bool attachmentMark;
    };
    // A subject alone is enough for a row, but a header with only other fields is not. The garbage
    // string's length is given so its leading NUL bytes are kept. The mark needs an attachment
    // with a filename, and unnamed attachments leave it off.
    const Case cases[] = {
        {"subject only", Msg("Subject: just this\r\n"), true, false},
        {"no from, to or subject", Msg("Date: Mon, 5 Jan 2004 09:12:00 +0000\r\nX-A: b\r\n"), false, false},
        {"not a message", std::string("\0\0\x01\x02 garbage", 12), false, false},
        {"third of three attachments named",
         WithAttachments({"attachment", "attachment", "attachment; filename=\"c.bin\""}), true, true},
        {"attachments without names", WithAttachments({"attachment", "attachment"}), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCatalogue cat;
        // The message is added as existing with block 1. The return value says whether a row was
        // made.
        EXPECT_EQ(cat.AddRecoveredText(c.text, false, 1), c.listed);
        EXPECT_EQ(cat.RowCount(), c.listed ? 1u : 0u);
        if (c.listed) {
            EXPECT_EQ(cat.Row(0).hasAttachment, c.attachmentMark);
        }
    }
}

// A deleted message's row shows its repaired text, but whether it gets one is decided on its
// stored text, as for any message the index or the chain rebuild finds; the deeper pass's rows
// always get one.
TEST(Catalogue, RowsOfRepairedMessagesAreDecidedOnTheStoredText)
{
    struct Case {
        const char* name;
        std::string stored;
        std::string repaired;
        bool listed;
    };
    const std::string rest = "To: ben@example.org\r\nSubject: Hi\r\n";
    // Stored texts have field names overwritten with underscores, and the repaired text restores
    // them. Losing the sender's name leaves no sender field, so a stored text with only that and a
    // date gets no row. A subject or a second From still qualifies it.
    const Case cases[] = {
        {"the first field's name lost, others intact", Msg("____ived: from x\r\n" + rest),
         Msg("Received: from x\r\n" + rest), true},
        {"the sender's name lost, nothing else", Msg("____: anna@example.net\r\nDate: x\r\n"),
         Msg("From: anna@example.net\r\nDate: x\r\n"), false},
        {"the sender's name lost, a subject", Msg("____: anna@example.net\r\nSubject: Hi\r\n"),
         Msg("From: anna@example.net\r\nSubject: Hi\r\n"), true},
        {"the sender twice", Msg("____: anna@example.net\r\nFrom: b@example.net\r\n"),
         Msg("From: anna@example.net\r\nFrom: b@example.net\r\n"), true},
        {"a pointer word that ends the header as stored",
         Msg("____ived: x\r\n\x14\x08__\r\nSubject: Hi\r\n"),
         Msg("Received: x\r\nX-Priority: 3\r\nSubject: Hi\r\n"), true},
        {"no header lines at all", "plain words\r\n", Msg("Subject: Piece\r\n"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored text alone decides, as the catalogue decides for any message.
        CCatalogue plain;
        EXPECT_EQ(plain.AddRecoveredText(c.stored, true, 1), c.listed);
        // RowOf is given the repaired text, the stored text, the deleted flag, the block and the
        // finder. It returns a row only when the stored text qualifies.
        const auto row = CCatalogue::RowOf({c.repaired, c.stored, true, 1, FoundBy::Scan});
        ASSERT_EQ(row.has_value(), c.listed);
        if (row) {
            // Its fields are those of the repaired text.
            CCatalogue shown;
            ASSERT_TRUE(shown.AddRecoveredText(c.repaired, true, 1));
            EXPECT_EQ(row->from, shown.Row(0).from);
            EXPECT_EQ(row->subject, shown.Row(0).subject);
            EXPECT_EQ(row->foundBy, FoundBy::Scan);
        }
        // With an empty stored text from the deeper pass, a row is made even for the cases that
        // get none above.
        EXPECT_TRUE(CCatalogue::RowOf({c.repaired, "", true, 1, FoundBy::Deep}).has_value());
    }
}

TEST(Catalogue, ReadsExtractedFiles)
{
    CScratchDir dir;
    // Writes kPlain to a file to stand as the extracted message.
    std::ofstream(dir.File("dd.eml"), std::ios::binary) << kPlain;
    CCatalogue cat;
    EXPECT_TRUE(cat.AddRecoveredMessage(dir.File("dd.eml"), false, 5));
    // A file that doesn't exist returns false and adds no row, so the count stays 1.
    EXPECT_FALSE(cat.AddRecoveredMessage(dir.File("missing.eml"), false, 6));
    ASSERT_EQ(cat.RowCount(), 1u);
    // The block passed with the file, 5, becomes the row's first block.
    EXPECT_EQ(cat.Row(0).firstBlock, 5u);
}

TEST(CatalogueSink, ParsesInParallelAndKeepsTheOrder)
{
    std::mt19937 rng(9);
    std::vector<std::string> texts;
    // The 600 texts come from a fixed seed. Every seventh text, at i % 7 == 3, has no header and
    // gets no row.
    for (unsigned i = 0; i < 600; ++i)
        texts.push_back(i % 7 == 3 ? std::string("no header here") : MakeMessageText(rng, i));
    // The reference catalogue gets the same texts one at a time, with deleted set for odd i and
    // block i + 1.
    CCatalogue sequential;
    for (unsigned i = 0; i < texts.size(); ++i)
        sequential.AddRecoveredText(texts[i], i % 2, i + 1);

    CCatalogue parallel;
    {
        // The sink lives in this block, so it is gone before the final comparison.
        CCatalogueSink sink(parallel, 4);
        for (unsigned i = 0; i < texts.size(); ++i) {
            sink.AddRecoveredMessage({texts[i], "", i % 2 == 1, i + 1, FoundBy::Index});
            if (i == 300) {
                // Everything handed over so far is in after a flush, and the sink tells which
                // messages got a row.
                sink.Flush();
                // Blocks are i + 1, so the 301 texts handed over carry blocks 1 to 301. The
                // reference rows with those blocks give the count expected.
                std::size_t listedSoFar = 0;
                for (const auto& r : sequential.Rows())
                    listedSoFar += r.firstBlock <= 301;
                EXPECT_EQ(parallel.RowCount(), listedSoFar);
                // There is one entry per message handed over, in order, and the entry is false for
                // the headerless texts.
                const std::vector<bool> listed = sink.ListedMessages();
                ASSERT_EQ(listed.size(), 301u);
                for (unsigned k = 0; k < listed.size(); ++k)
                    EXPECT_EQ(listed[k], k % 7 != 3) << k;
            }
        }
    }
    // The parallel rows must match the one-at-a-time reference in the same order, compared by
    // block, subject and status.
    const auto a = sequential.Rows(), b = parallel.Rows();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].firstBlock, b[i].firstBlock);
        EXPECT_EQ(a[i].subject, b[i].subject);
        EXPECT_EQ(a[i].status, b[i].status);
    }
}

// A run over a mailbox: every status text is sent after the rows of the phases before it.
TEST(CatalogueSink, RowsReachTheCatalogueBeforeTheNextStatus)
{
    std::mt19937 rng(4);
    CMailboxWriter w;
    // Ten of the forty messages (i % 4 == 0) are flagged. The counts below show thirty rows in by
    // the second phase and all forty by the end.
    for (unsigned i = 0; i < 40; ++i)
        w.AddMessage(MakeMessageText(rng, i), i % 4 == 0);
    CMailboxOnDisk mb(w.Build());
    CCatalogue cat;
    std::vector<std::pair<std::string, std::size_t>> seen;
    CRecordingObserver obs;
    // Notes the row count each time a status text is sent, with its 7-character status: prefix
    // stripped.
    obs.onEvent = [&](const std::string& e) {
        if (e.starts_with("status:"))
            seen.emplace_back(e.substr(7), cat.RowCount());
    };
    {
        CCatalogueSink sink(cat);
        mb.engine.Run(mb.path, obs, sink);
    }
    // Returns the row count seen with a status, or size_t(-1) if that status never came, which
    // fails every comparison below.
    const auto rowsAt = [&](std::string_view status) {
        for (const auto& [s, n] : seen)
            if (s == status)
                return n;
        return std::size_t(-1);
    };
    // There are no rows before the first phase, thirty by the second, still thirty at the third,
    // and all forty once repair is done.
    EXPECT_EQ(rowsAt(texts::kPhase1), 0u);
    EXPECT_EQ(rowsAt(texts::kPhase2), 30u);
    EXPECT_EQ(rowsAt(texts::kPhase3), 30u);
    EXPECT_EQ(rowsAt(texts::kRepairingDone), 40u);
    // With newest on top, row 0, the last row in, is deleted, and row 39, the first row in, is
    // existing.
    EXPECT_EQ(cat.Row(0).status, MessageStatus::Deleted);
    EXPECT_EQ(cat.Row(39).status, MessageStatus::Existing);
}

TEST(RealMailboxes, ScanResults)
{
    struct Case {
        const char* file;
        std::vector<std::string> subjects;
    };
    // The expected subjects for each file. An empty list means the file must give no row at all.
    const Case cases[] = {{"Inbox.dbx", {"Welcome to Outlook Express 6"}},
                          {"Outbox.dbx", {}},
                          {"Offline.dbx", {}},
                          {"Folders.dbx", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(MENDORA_REAL_MAILBOXES) + "/" + c.file;
        // GTEST_SKIP returns from the whole test, so one missing file skips the files after it
        // too.
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "real mailboxes not found";
        CDbxRecovery engine;
        CCatalogue cat;
        CRecordingObserver obs;
        {
            CCatalogueSink sink(cat);
            EXPECT_TRUE(engine.Run(path, obs, sink));
        }
        EXPECT_EQ(obs.statuses.back(), texts::kRepairingDone);
        std::vector<std::string> subjects;
        // Every listed row must be existing, with a sender that contains Outlook Express.
        for (const auto& r : cat.Rows()) {
            subjects.push_back(r.subject);
            EXPECT_EQ(r.status, MessageStatus::Existing);
            EXPECT_NE(r.from.find("Outlook Express"), std::string::npos);
        }
        EXPECT_EQ(subjects, c.subjects);
    }
}

} // namespace
} // namespace mendora::test
