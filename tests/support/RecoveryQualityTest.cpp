// The recovery-quality measurement against rows made by hand: faultless rows measure faultless,
// and each kind of fault is found where it was put.
#include "RecoveryQuality.h"

#include "catalogue/MimeService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>

namespace mendora::test {
namespace {

std::string Header(const std::string& tag, const std::string& contentType)
{
    return "Received: from mail.example.net by mx.example.org; Mon, 5 Jan 2004 09:12:05 +0000\r\n"
           "From: \"" + tag + " Sender\" <" + tag + "@example.net>\r\n"
           "To: <ben@example.org>\r\n"
           "Subject: About " + tag + "\r\n"
           "Date: Mon, 5 Jan 2004 09:12:00 +0000\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: " + contentType + "\r\n\r\n";
}

// Body lines that name their message, so that no stretch of one message is in another.
std::string Body(const std::string& tag, std::size_t bytes)
{
    std::string body;
    for (unsigned line = 0; body.size() < bytes; ++line)
        body += "Line " + std::to_string(line) + " written for " + tag + " alone.\r\n";
    return body;
}

std::string Plain(const std::string& tag, std::size_t bodyBytes)
{
    return Header(tag, "text/plain; charset=\"us-ascii\"") + Body(tag, bodyBytes);
}

// A message with a text part and a base64 attachment of random bytes in lines of 76.
std::string WithAttachment(const std::string& tag, std::size_t chars)
{
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(7);
    std::string base64;
    for (std::size_t i = 0; i < chars / 4 * 4; ++i) {
        base64 += alphabet[rng() % 64];
        if (i % 76 == 75)
            base64 += "\r\n";
    }
    return Header(tag, "multipart/mixed; boundary=\"b\"") +
           "--b\r\nContent-Type: text/plain\r\n\r\n" + Body(tag, 150) +
           "--b\r\nContent-Type: application/octet-stream; name=\"" + tag + ".bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"" + tag + ".bin\"\r\n\r\n" +
           base64 + "\r\n--b--\r\n";
}

// A stand-in of the same length: line ends kept, letters that read as base64 elsewhere.
std::string StandIn(std::string_view bytes)
{
    std::string out(bytes);
    for (char& c : out) {
        if (c != '\r' && c != '\n')
            c = 'A';
    }
    return out;
}

std::size_t FirstSurviving(const WrittenMessage& m)
{
    for (std::size_t k = 0; k < m.survived.size(); ++k) {
        if (m.survived[k])
            return k;
    }
    throw std::logic_error("no block survived");
}

// The text a faultless recovery gives for a deleted message: from its first surviving block on,
// the blocks taken over replaced by stand-ins and the pointer words too (or put back as they
// were, as a recovery may where it can tell), nothing after the end.
std::string FaultlessText(const WrittenMessage& m, bool restorePointerWords)
{
    std::string out;
    for (std::size_t k = FirstSurviving(m); k < m.blocks.size(); ++k) {
        std::string part = m.text.substr(k * 512, 512);
        if (m.survived[k] && !restorePointerWords)
            part.replace(0, std::min<std::size_t>(4, part.size()), StandIn(part.substr(0, 4)));
        else if (!m.survived[k])
            part = StandIn(part);
        out += part;
    }
    return out;
}

// A row for every message as a faultless recovery lists it.
std::vector<RecoveredRow> FaultlessRows(const std::vector<WrittenMessage>& messages,
                                        bool restorePointerWords = false)
{
    std::vector<RecoveredRow> rows;
    for (const WrittenMessage& m : messages) {
        RecoveredRow row;
        const std::optional<CMimeMessage> parsed = ParseMimeMessage(m.text);
        if (!parsed)
            throw std::logic_error("a written message does not parse");
        row.from = parsed->From();
        row.to = parsed->To();
        row.subject = parsed->Subject();
        row.date = parsed->ReceivedTime();
        if (m.deleted) {
            row.firstBlock = m.blocks[FirstSurviving(m)];
            row.status = "Deleted";
            row.foundBy = "scan";
            row.text = FaultlessText(m, restorePointerWords);
        } else {
            row.firstBlock = m.firstBlock;
            row.status = "Existing";
            row.foundBy = "index";
            row.text = m.text;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

const DeletedMessageQuality& Of(const RecoveryQuality& q, std::size_t message)
{
    for (const DeletedMessageQuality& d : q.deleted) {
        if (d.message == message)
            return d;
    }
    throw std::logic_error("no such deleted message");
}

// The small mailbox: B loses a middle block inside its attachment to E (itself deleted), C loses
// its head to D, F is deleted whole.
enum : std::size_t { kA, kB, kC, kD, kE, kF, kG };

CMailboxWriter SmallMailbox()
{
    CMailboxWriter w;
    w.AddMessage(Plain("Anna", 900));
    w.AddMessage(WithAttachment("Bert", 2400), true);
    w.AddMessage(Plain("Carl", 1500), true);
    w.AddMessage(Plain("Dora", 500));
    w.AddMessage(Plain("Emil", 400), true);
    w.AddMessage(Plain("Fred", 800), true);
    w.AddMessage(Plain("Gina", 300));
    w.ReuseBlock(kB, 3, kE);
    w.ReuseBlock(kC, 0, kD);
    return w;
}

TEST(RecoveryQuality, FaultlessRowsOfTheSmallMailboxMeasureFaultless)
{
    CMailboxWriter w = SmallMailbox();
    w.Build();
    const RecoveryQuality q = MeasureRecovery(w.Messages(), FaultlessRows(w.Messages()));
    ASSERT_EQ(q.deletedMessages, 4u);
    for (const DeletedMessageQuality& d : q.deleted)
        EXPECT_TRUE(d.Faultless()) << q.Report();
    EXPECT_EQ(q.listed, 4u);
    EXPECT_EQ(q.withLostBlock, 2u);
    EXPECT_EQ(q.bytesRight, q.survivingBytes);
    EXPECT_EQ(q.standInBytes, 0u);
    EXPECT_EQ(q.foreignRuns, 0u);
    // The headers of B, E and F survive; C's went to D.
    EXPECT_EQ(q.fieldsChecked, 3u);
    EXPECT_FALSE(Of(q, kC).fieldsChecked);
    EXPECT_EQ(q.attachments, 1u);
    EXPECT_EQ(q.attachmentLengthsRight, 1u);
    // B's lost block lies inside its attachment: its groups are not checked, the others are.
    const std::size_t groups = 2400 / 4;
    EXPECT_GT(q.groupsChecked, groups / 2);
    EXPECT_LT(q.groupsChecked, groups - 512 / 4 * 3 / 4);
    EXPECT_EQ(q.groupsRight, q.groupsChecked);
    EXPECT_EQ(q.existingMessages, 3u);
    EXPECT_EQ(q.existingTextRight, 3u);
    EXPECT_EQ(q.existingStatusRight, 3u);
    EXPECT_EQ(q.unmatchedRows, 0u);
}

TEST(RecoveryQuality, FindsEachFaultWhereItWasPut)
{
    CMailboxWriter w = SmallMailbox();
    w.Build();
    const std::vector<WrittenMessage>& messages = w.Messages();
    const std::vector<RecoveredRow> faultless = FaultlessRows(messages);
    const RecoveryQuality before = MeasureRecovery(messages, faultless);

    // A base64 character of B's that the file still holds, in its fifth block.
    std::size_t b64 = 4 * 512 + 100;
    while (messages[kB].text[b64] == '\r' || messages[kB].text[b64] == '\n')
        ++b64;
    // A stretch of G's text that is in no other message's.
    const std::string gBody = " written for Gina alone.";
    ASSERT_NE(messages[kG].text.find(gBody), std::string::npos);

    struct Case {
        const char* what;
        std::vector<std::size_t> touched; // the deleted messages the change is about
        std::function<void(std::vector<RecoveredRow>&)> change;
        std::function<void(const RecoveryQuality&)> check;
    };
    const Case cases[] = {
        {"one byte changed: that byte is wrong, and its base64 group", {kB},
         [&](auto& rows) { rows[kB].text[b64] = rows[kB].text[b64] == 'A' ? 'B' : 'A'; },
         [&](const RecoveryQuality& q) {
             EXPECT_EQ(Of(q, kB).bytesWrong, 1u);
             EXPECT_EQ(Of(q, kB).standInBytes, 0u);
             EXPECT_EQ(Of(q, kB).groupsRight + 1, Of(q, kB).groupsChecked);
             EXPECT_EQ(Of(q, kB).attachmentLengthsRight, 1u);
         }},
        {"one byte put in: every byte after it is out of place", {kF},
         [&](auto& rows) { rows[kF].text.insert(300, "x"); },
         [&](const RecoveryQuality& q) {
             EXPECT_GT(Of(q, kF).bytesWrong, Of(q, kF).survivingBytes - 350);
             EXPECT_EQ(Of(q, kF).standInBytes, 1u);
         }},
        {"a lost block's stand-in longer than the block", {kB},
         [&](auto& rows) { rows[kB].text.insert(3 * 512, 8, 'A'); },
         [&](const RecoveryQuality& q) {
             EXPECT_GT(Of(q, kB).bytesWrong, 400u);
             EXPECT_EQ(Of(q, kB).standInBytes, 8u);
             EXPECT_EQ(Of(q, kB).attachmentLengthsRight, 0u);
         }},
        {"another message's bytes after the end", {kF},
         [&](auto& rows) { rows[kF].text += gBody; },
         [&](const RecoveryQuality& q) {
             EXPECT_EQ(Of(q, kF).foreignRuns, 1u);
             EXPECT_EQ(Of(q, kF).foreignBytes, gBody.size());
             EXPECT_EQ(Of(q, kF).standInBytes, gBody.size());
             EXPECT_EQ(Of(q, kF).bytesWrong, 0u);
         }},
        {"the later message's bytes where the lost block was", {kB},
         [&](auto& rows) { rows[kB].text.replace(3 * 512, 512, messages[kE].text.substr(0, 512)); },
         [&](const RecoveryQuality& q) {
             EXPECT_GE(Of(q, kB).foreignRuns, 1u);
             EXPECT_GT(Of(q, kB).foreignBytes, 100u);
             EXPECT_EQ(Of(q, kB).bytesWrong, 0u);
         }},
        {"a deleted message's row missing", {kF},
         [&](auto& rows) { rows.erase(rows.begin() + kF); },
         [&](const RecoveryQuality& q) {
             EXPECT_FALSE(Of(q, kF).listed);
             EXPECT_EQ(Of(q, kF).bytesWrong, Of(q, kF).survivingBytes);
             EXPECT_EQ(q.listed, 3u);
             EXPECT_NE(q.Report().find("message 5 (3 of 3 blocks left): not listed"),
                       std::string::npos)
                 << q.Report();
         }},
        {"an existing message's row missing, another's text wrong", {},
         [&](auto& rows) {
             rows[kD].text.back() = '!';
             rows.erase(rows.begin() + kA);
         },
         [&](const RecoveryQuality& q) {
             EXPECT_EQ(q.existingListed, 2u);
             EXPECT_EQ(q.existingTextRight, 1u);
         }},
        {"a piece with its header put in front: no fault", {},
         [&](auto& rows) { rows[kC].text.insert(0, "Subject: About Carl\r\n\r\n"); },
         [&](const RecoveryQuality& q) {
             EXPECT_EQ(Of(q, kC).prefixLength, 23u);
             EXPECT_EQ(Of(q, kC).pieceHeaderBytes, 23u);
             EXPECT_EQ(Of(q, kC).standInBytes, 0u);
             EXPECT_EQ(Of(q, kC).bytesWrong, 0u);
         }},
        {"a header put in front of a whole message: a stand-in", {kF},
         [&](auto& rows) { rows[kF].text.insert(0, "Subject: About Fred\r\n\r\n"); },
         [&](const RecoveryQuality& q) {
             EXPECT_EQ(Of(q, kF).prefixLength, 23u);
             EXPECT_EQ(Of(q, kF).standInBytes, 23u);
             EXPECT_EQ(q.StandInBytesPerListed(), 23.0 / 4);
         }},
        {"a second, shorter row for the tail run: the whole one is taken", {kB},
         [&](auto& rows) {
             RecoveredRow tail = rows[kB];
             tail.firstBlock = messages[kB].blocks[4];
             tail.text = tail.text.substr(4 * 512);
             rows.insert(rows.begin(), tail);
         },
         [&](const RecoveryQuality& q) {
             EXPECT_EQ(Of(q, kB).furtherRows, 1u);
             EXPECT_EQ(Of(q, kB).row, kB + 1);
             EXPECT_EQ(Of(q, kB).bytesWrong, 0u);
         }},
        {"fields, status and a row for no message", {kE, kF},
         [&](auto& rows) {
             rows[kE].subject = "About someone else";
             rows[kF].date.reset();
             rows[kF].status = "Existing";
             RecoveredRow stray = rows[kF];
             stray.firstBlock = messages[kF].blocks[0] + 16;
             rows.push_back(stray);
         },
         [&](const RecoveryQuality& q) {
             EXPECT_FALSE(Of(q, kE).subjectRight);
             EXPECT_TRUE(Of(q, kE).fromRight && Of(q, kE).toRight && Of(q, kE).dateRight);
             EXPECT_FALSE(Of(q, kF).dateRight);
             EXPECT_FALSE(Of(q, kF).statusRight);
             EXPECT_EQ(q.statusWrong, 1u);
             EXPECT_EQ(q.unmatchedRows, 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RecoveredRow> rows = faultless;
        c.change(rows);
        const RecoveryQuality q = MeasureRecovery(messages, rows);
        c.check(q);
        // The fault is found where it was put and nowhere else.
        ASSERT_EQ(q.deleted.size(), before.deleted.size());
        for (const DeletedMessageQuality& d : q.deleted) {
            const bool touched = std::find(c.touched.begin(), c.touched.end(), d.message) !=
                                 c.touched.end();
            EXPECT_NE(d.Faultless(), touched) << "message " << d.message << "\n" << q.Report();
        }
    }
}

// On the realistic mix the measurement finds no fault in faultless rows: no common phrase makes
// a foreign run, no header line a wrong alignment. Only an attachment whose part header or
// boundary went with a lost block cannot come back.
TEST(RecoveryQuality, FaultlessRowsOfTheDeletedMixMeasureFaultless)
{
    CMailboxWriter w = MakeDeletedMix(5);
    w.Build();
    const RecoveryQuality q = MeasureRecovery(w.Messages(), FaultlessRows(w.Messages(), true));
    EXPECT_EQ(q.listed, q.deletedMessages);
    EXPECT_EQ(q.bytesRight, q.survivingBytes);
    EXPECT_EQ(q.standInBytes, 0u);
    EXPECT_EQ(q.foreignRuns, 0u) << q.Report();
    EXPECT_GT(q.fieldsChecked, q.deletedMessages / 2);
    EXPECT_EQ(q.fromRight + q.toRight + q.subjectRight + q.dateRight, 4 * q.fieldsChecked);
    EXPECT_GT(q.withLostBlock, 0u);
    EXPECT_GT(q.attachments, 0u);
    for (const DeletedMessageQuality& d : q.deleted) {
        if (d.survivingBlocks < d.blocks)
            continue;
        EXPECT_TRUE(d.Faultless()) << "message " << d.message << "\n" << q.Report();
    }
    EXPECT_EQ(q.existingTextRight, q.existingMessages);
}

} // namespace
} // namespace mendora::test
