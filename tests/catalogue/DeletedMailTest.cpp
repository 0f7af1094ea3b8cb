// What users come for: every deleted message the file still holds a block of is listed, with
// every byte the file holds at its place, nothing of another message, its fields right and its
// base64 attachments decoding to their full length; existing messages untouched. Measured on
// builder-made mailboxes where later mail took over blocks of deleted messages.
#include "../dbx/DbxTestUtil.h"
#include "Damage.h"
#include "RecoveryQuality.h"

#include "catalogue/MimeService.h"

#include <algorithm>
#include <functional>
#include <random>

#include <gtest/gtest.h>

namespace mendora::test {
namespace {

// The deleted mix of the seed in the style, written and recovered as the command line does, and
// its rows measured against what the builder wrote.
RecoveryQuality MeasureMix(std::uint32_t seed, MailStyle style = MailStyle::Plain)
{
    CScratchDir dir;
    const std::string path = dir.File("mix.dbx");
    CMailboxWriter writer = MakeDeletedMix(seed, 300, style);
    writer.Write(path);
    return MeasureRecovery(writer.Messages(), RecoverRows(path));
}

TEST(DeletedMail, TargetsHoldOnTheDeletedMix)
{
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const RecoveryQuality q = MeasureMix(seed);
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

// Mail as Outlook Express 6 writes it (long headers, folded address lists, encoded words, HTML
// beside the text, attachments): every message with a block left is listed, every byte the file
// holds at its place, nothing of another message, every attachment the file holds whole decodes
// as it was, and no repair breaks a header field or a part header the file holds.
TEST(DeletedMail, OutlookExpress6MailComesBackAsWell)
{
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const RecoveryQuality q = MeasureMix(seed, MailStyle::OutlookExpress6);
        SCOPED_TRACE(q.Report());

        EXPECT_GT(q.withLostBlock, 0u);
        EXPECT_EQ(q.listed, q.deletedMessages - q.withoutSurvivingBlock);
        EXPECT_EQ(q.statusWrong, 0u);
        EXPECT_EQ(q.bytesRight, q.survivingBytes);
        EXPECT_EQ(q.foreignRuns, 0u);
        EXPECT_EQ(q.dateRight, q.fieldsChecked);
        EXPECT_GT(q.attachmentsWhole, 0u);
        EXPECT_EQ(q.wholeGroupsRight, q.wholeGroupsChecked);
        EXPECT_GT(q.headers.untouchedFields, 0u);
        EXPECT_EQ(q.headers.Faults(), 0u);
        EXPECT_EQ(q.existingTextRight, q.existingMessages);
        EXPECT_EQ(q.unmatchedRows, 0u);
    }
}

// The header lines the repair writes are mail lines: none longer than a line may be, none padded
// with spaces to keep a lost block's length, in any row of a mix, plain or as Outlook Express 6
// writes it, with its index or without.
TEST(DeletedMail, HeaderLinesTheRepairWritesAreMailLines)
{
    for (const MailStyle style : {MailStyle::Plain, MailStyle::OutlookExpress6}) {
        for (const bool index : {true, false}) {
            SCOPED_TRACE(std::string(style == MailStyle::Plain ? "plain" : "oe6") + (index ? "" : ", no index"));
            CScratchDir dir;
            const std::string path = dir.File("mix.dbx");
            CMailboxWriter writer = MakeDeletedMix(6, 300, style);
            std::vector<std::uint8_t> file = writer.Build();
            if (!index)
                ZeroIndexRoot(file);
            WriteFile(path, file);
            std::size_t notices = 0;
            for (const RecoveredRow& r : RecoverRows(path)) {
                const std::size_t end = r.text.find("\r\n\r\n");
                const std::string_view header = std::string_view(r.text).substr(0, end);
                for (std::size_t at = 0; at < header.size();) {
                    std::size_t eol = header.find("\r\n", at);
                    if (eol == std::string_view::npos)
                        eol = header.size();
                    const std::string_view line = header.substr(at, eol - at);
                    EXPECT_LE(line.size(), 998u) << "row at " << r.firstBlock;
                    EXPECT_FALSE(line.ends_with("  ")) << "row at " << r.firstBlock << ": " << line;
                    notices += line.starts_with("X-Mendora-Lost:") ? 1 : 0;
                    at = eol + 2;
                }
            }
            if (index) {
                EXPECT_GT(notices, 0u);
            }
        }
    }
}

// A deleted message whose first block later mail took is a piece; where the rest of its header
// survives, the list shows its subject and date, and it opens as the message it is a piece of:
// its text and HTML parts, its attachment at full length, its body decoded by the transfer
// encoding its header still names.
TEST(DeletedMail, APieceOpensAsTheMessageItIsAPieceOf)
{
    std::mt19937 rng(3);
    std::string received;
    while (received.size() < 600)
        received += "Received: from relay" + std::to_string(received.size()) +
                    ".example.net by mx.example.org with SMTP;\r\n\tWed, 4 Jun 2003 09:12:44 +0200\r\n";
    const std::string fields =
        "From: \"Anna Berg\" <anna.berg@example.net>\r\n"
        "To: \"Peter Lund\" <peter@example.org>\r\n"
        "Subject: Quarterly figures\r\n"
        "Date: Wed, 4 Jun 2003 09:12:40 +0200\r\n"
        "MIME-Version: 1.0\r\n";
    std::string base64;
    for (std::size_t i = 0; i < 4000; ++i)
        base64 += std::string(1, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64]) +
                  (i % 76 == 75 ? "\r\n" : "");
    const std::string html = "<html><body><p>The <b>figures</b> for the quarter are attached.</p>"
                             "<p>Regards, Anna</p></body></html>\r\n";
    const std::string multipart =
        received + fields +
        "Content-Type: multipart/mixed;\r\n\tboundary=\"----=_NextPart_000_0001_01C32A7A.1\"\r\n\r\n"
        "This is a multi-part message in MIME format.\r\n\r\n"
        "------=_NextPart_000_0001_01C32A7A.1\r\n"
        "Content-Type: multipart/alternative;\r\n\tboundary=\"----=_NextPart_001_0002_01C32A7A.2\"\r\n\r\n\r\n"
        "------=_NextPart_001_0002_01C32A7A.2\r\n"
        "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
        "The figures for the quarter are attached.\r\n\r\nRegards, Anna\r\n\r\n"
        "------=_NextPart_001_0002_01C32A7A.2\r\n"
        "Content-Type: text/html;\r\n\tcharset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" +
        html + "\r\n------=_NextPart_001_0002_01C32A7A.2--\r\n\r\n"
        "------=_NextPart_000_0001_01C32A7A.1\r\n"
        "Content-Type: application/pdf;\r\n\tname=\"figures.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment;\r\n\tfilename=\"figures.pdf\"\r\n\r\n" +
        base64 + "\r\n\r\n------=_NextPart_000_0001_01C32A7A.1--\r\n";
    std::string quoted = received + fields +
                         "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
                         "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    for (int i = 0; i < 40; ++i)
        quoted += "Viele Gr=FC=DFe aus K=F6ln, und bis bald.\r\n";

    for (const bool isMultipart : {true, false}) {
        const std::string& text = isMultipart ? multipart : quoted;
        SCOPED_TRACE(isMultipart ? "multipart" : "quoted-printable");
        ASSERT_LT(512u + 4u, text.find("From:")); // the rest of the header is in the second block
        CScratchDir dir;
        const std::string path = dir.File("piece.dbx");
        CMailboxWriter writer;
        writer.AddMessage(text, true);
        std::mt19937 more(1);
        writer.AddMessage(MakeMessageText(more, 1));
        writer.ReuseBlock(0, 0, 1);
        writer.Write(path);
        const WrittenMessage& m = writer.Messages()[0];
        const std::vector<RecoveredRow> rows = RecoverRows(path);
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const RecoveredRow& r) { return r.firstBlock == m.blocks[1]; });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->status, "Deleted");
        EXPECT_EQ(row->subject, "Quarterly figures");
        EXPECT_EQ(row->from, "Anna Berg <anna.berg@example.net>");
        const std::optional<CMimeMessage> original = ParseMimeMessage(text);
        const std::optional<CMimeMessage> piece = ParseMimeMessage(row->text);
        ASSERT_TRUE(original && piece);
        EXPECT_EQ(row->date, original->ReceivedTime());
        if (!isMultipart) {
            EXPECT_NE(piece->TextBody().find("Viele Grüße aus Köln"), std::string::npos);
            continue;
        }
        EXPECT_NE(piece->TextBody().find("The figures for the quarter are attached."), std::string::npos);
        EXPECT_NE(piece->HTMLBody().find("<b>figures</b>"), std::string::npos);
        const std::vector<CMimeMessage::Attachment> want = original->Attachments();
        const std::vector<CMimeMessage::Attachment> got = piece->Attachments();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].fileName, "figures.pdf");
        ASSERT_EQ(got[0].bytes.size(), want[0].bytes.size());
        // Only the groups the client's pointer words took differ: three bytes at most a block.
        std::size_t differing = 0;
        for (std::size_t i = 0; i < want[0].bytes.size(); ++i)
            differing += got[0].bytes[i] != want[0].bytes[i] ? 1 : 0;
        EXPECT_LE(differing, 3 * m.blocks.size());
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
