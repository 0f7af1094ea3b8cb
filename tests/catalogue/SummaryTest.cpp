// A row's summary read from the header block alone must be the one the whole parse gives, for
// every text it answers for; the texts it leaves to the whole parse are those where the header
// block cannot say it for certain.
#include "../dbx/DbxTestUtil.h"
#include "MailboxBuilder.h"
#include "catalogue/MimeService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace mendora::test {
namespace {

// Compares the two readings of text; true when the header block answered.
bool SameAsWholeParse(const std::string& text)
{
    // SummarizeHeaderBlock gives no value when it leaves the text to the whole parse, and then
    // nothing is compared. This lets a single helper serve both tests: the first checks the
    // returned flag, and the second counts it.
    const std::optional<MessageSummary> fast = SummarizeHeaderBlock(text);
    if (!fast)
        return false;
    // The header block has answered, so the whole parse must also read the text. The EXPECT_TRUE
    // records a failure if it cannot, and the helper still returns true because the fast reading
    // did give a summary.
    const std::optional<CMimeMessage> message = ParseMimeMessage(text);
    EXPECT_TRUE(message.has_value()) << text;
    if (!message)
        return true;
    // The fields are compared one at a time, so a failure names the exact field that differs, and
    // the text is printed with it.
    const MessageSummary whole = SummaryOf(*message);
    EXPECT_EQ(fast->from, whole.from) << text;
    EXPECT_EQ(fast->to, whole.to) << text;
    EXPECT_EQ(fast->subject, whole.subject) << text;
    EXPECT_EQ(fast->receivedTime, whole.receivedTime) << text;
    EXPECT_EQ(fast->hasAttachment, whole.hasAttachment) << text;
    // A true result means only that the header block answered. Any mismatched fields are already
    // recorded as test failures above.
    return true;
}

// A single EXPECT_EQ on the returned flag checks two things for each case. It checks that the
// header block answers exactly where fromHeaderBlock says it should. When it does answer, it also
// checks that every field agrees with the whole parse.
TEST(Summary, HeaderBlockOfFieldsThatTakeCare)
{
    // what labels failures through SCOPED_TRACE. text is the whole message. fromHeaderBlock is
    // whether the fast reading should give a summary for it.
    struct Case {
        const char* what;
        std::string text;
        bool fromHeaderBlock;
    };
    // The leading "\r\n" is the blank line that ends the header block. The cases without one, such
    // as "no end to the header block", expect false.
    const std::string body = "\r\nbody\r\n";
    // The first group of cases must be answered from the header block and must match. The false
    // cases are texts whose summary the header block cannot give for certain, such as a named part
    // the whole parse may or may not find, or a field line the parser may read another way.
    const std::vector<Case> cases = {
        {"plain", "From: Anna <a@example.net>\r\nTo: b@example.org\r\nSubject: hi\r\n" + body, true},
        {"line feeds alone", "From: a@example.net\nSubject: hi\n\nbody\n", true},
        {"folded, blank before the colon, tab",
         "From : \"Anna\r\n Berg\" <a@example.net>\r\nSubject:\thello\r\n  world \r\n" + body, true},
        {"two From fields add up, the last Subject counts",
         "From: a@example.net\r\nFrom: Ben <b@example.org>\r\nSubject: first\r\nSubject: second\r\n" + body, true},
        {"groups and an address list", "To: team: a@example.net, \"B, C\" <b@example.org>;, d@example.com\r\n" + body,
         true},
        {"encoded words, 8-bit Latin-1 text",
         "From: =?iso-8859-1?q?J=F6rg?= <j@example.de>\r\nSubject: Gr\xfc\xdf" "e =?utf-8?B?S8O2bG4=?=\r\n" + body,
         true},
        {"an address list that does not read to its end",
         "To: \"Anna\" <anna@example.ru>( bad@\r\nSubject: x\r\n" + body, false},
        {"an empty address list", "To: \r\nSubject: x\r\n" + body, true},
        {"newest Received, not Date",
         "Received: from a by b; Tue, 2 Mar 2004 10:00:00 +0100\r\nReceived: from c by d;\r\n"
         " Wed, 3 Mar 2004 11:00:00 +0100\r\nReceived: no date here\r\nDate: Mon, 1 Mar 2004 09:00:00 +0000\r\n"
         "Subject: r\r\n" + body,
         true},
        {"the last Date counts, even one that does not read",
         "Date: Mon, 1 Mar 2004 09:00:00 +0000\r\nDate: not a date\r\nSubject: d\r\n" + body, true},
        {"a file attached as the message itself",
         "Subject: a\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
         "\r\nJVBERi0=\r\n",
         true},
        {"a file name in pieces",
         "Subject: a\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment;\r\n"
         " filename*0*=utf-8''K%C3%B6ln; filename*1=\".txt\"\r\n\r\nx\r\n",
         true},
        {"an empty file name", "Subject: a\r\nContent-Type: text/plain; name=\"\"\r\n" + body, true},
        {"a message attached as the message", "Subject: a\r\nContent-Type: message/rfc822; name=fwd.eml\r\n\r\n"
                                              "Subject: inner\r\n\r\nx\r\n",
         true},
        {"alternative without file names",
         "Subject: a\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
         "\r\nname: Anna\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--b--\r\n",
         true},
        {"a multipart named in capitals, after a comment",
         "Subject: a\r\nContent-Type: (x) Multipart/Mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n", true},
        {"the word in a parameter only", "Subject: a\r\nContent-Type: text/plain; x=\"multipart\"\r\n"
                                         "Content-Disposition: inline; y=filename\r\n" + body,
         true},
        {"mixed with a named part",
         "Subject: a\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
         "x\r\n--b\r\nContent-Type: image/gif;\r\n\tname=\"p.gif\"\r\n\r\nR0lG\r\n--b--\r\n",
         true},
        {"a named part after the closing line",
         "Subject: a\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n--b\r\n"
         "Content-Type: image/gif; name=p.gif\r\n\r\nR0lG\r\n",
         false},
        {"a named part after an attached message whose own multipart has the same boundary",
         "Subject: a\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n"
         "Subject: inner\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b\r\n"
         "Content-Type: image/gif; name=p.gif\r\n\r\nR0lG\r\n--b--\r\n--b--\r\n",
         false},
        {"a digest, whose parts are messages unless they say otherwise",
         "Subject: a\r\nContent-Type: multipart/digest; boundary=b\r\n\r\n--b\r\nContent-Disposition: inline; "
         "filename=m.eml\r\n\r\nSubject: inner\r\n\r\nx\r\n--b--\r\n",
         false},
        {"a named part inside an inner multipart whose boundary starts like the outer one",
         "Subject: a\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: multipart/mixed; "
         "boundary=b1; name=box\r\n\r\n--b1\r\nContent-Type: image/gif; name=p.gif\r\n\r\nR0lG\r\n--b1--\r\n--b--\r\n",
         false},
        {"mixed whose named part is declared empty",
         "Subject: a\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Disposition: attachment; "
         "filename=\"\"\r\n\r\nx\r\n--b--\r\n",
         false},
        {"a CR inside a part's parameter name, which the parser joins",
         "Subject: a\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: application/"
         "octet-stream; nam\re=\"a.bin\"\r\n\r\nx\r\n--b--\r\n",
         false},
        {"a type with 8-bit, read one way for the kind of part and another for its parameters",
         "Subject: a\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: applicat\x8fion/"
         "octet-stream; name=\"a.bin\"\r\n\r\nx\r\n--b--\r\n",
         false},
        {"an encoded word in a file name", "Subject: a\r\nContent-Type: text/plain; name==?utf-8?q?K=C3=B6ln?=\r\n" + body,
         false},
        {"two Content-Type fields", "Subject: a\r\nContent-Type: text/plain\r\nContent-Type: image/gif; name=x\r\n" + body,
         false},
        {"a line that is no field", "Subject: a\r\nthis is not a field\r\n" + body, false},
        {"an mbox From line", "From anna@example.net Mon Mar  1 09:00:00 2004\r\nSubject: a\r\n" + body, false},
        {"a field with a NUL", std::string("Subject: a\0b\r\n", 14) + body, false},
        {"a CR inside a line", "Subject: a\rb\r\n" + body, false},
        {"no end to the header block", "Subject: a\r\nFrom: b@example.org", false},
        {"a continuation first", " Subject: a\r\n" + body, false},
        {"a blank line first", "\r\nSubject: a\r\n", false},
        {"a name with 8-bit", "Subj\xe9" "ct: a\r\n" + body, false},
    };
    // Twice: the second time the address fields are those this thread kept from the first.
    for (int pass = 0; pass < 2; ++pass) {
        // The inner loop is identical on both passes. Only the state the first pass leaves behind
        // in this thread differs.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // On the second pass the same expectations must hold. A result that changed after the
            // first pass fails here, with the case's label attached.
            EXPECT_EQ(SameAsWholeParse(c.text), c.fromHeaderBlock);
        }
    }
}

// This test checks agreement on many real-looking messages rather than crafted ones. It also
// requires that the header block answers for most of them.
TEST(Summary, EveryMessageOfGeneratedAndRecoveredMailboxes)
{
    // The generator's messages, as the benchmark mailboxes hold them.
    std::mt19937 rng(5);
    // fast counts the texts the header block answered; total counts every text compared. The
    // closing check needs fast * 2 > total. For example, with total 3000, fast must be at least
    // 1501.
    std::size_t fast = 0, total = 0;
    // The generator is seeded with a fixed 5, so the 3000 messages are the same on every run, and
    // a failure can be repeated.
    for (unsigned i = 0; i < 3000; ++i) {
        // The bool converts to 0 or 1, so adding it counts the answered texts.
        fast += SameAsWholeParse(MakeMessageText(rng, i));
        ++total;
    }
    // Deleted messages as a run gives them, repaired and as stored, with their damage.
    for (std::uint32_t seed : {1u, 2u}) {
        // Each seed builds a different mailbox of deleted messages. It is written to a scratch
        // folder so that the recovery engine reads it from a file, as it would a real one.
        CMailboxWriter mix = MakeDeletedMix(seed, 300);
        CScratchDir dir;
        mix.Write(dir.File("mix.dbx"));
        CDbxRecovery engine;
        CRecordingObserver observer;
        CRecordingSink sink;
        // ASSERT_TRUE ends the test if a run fails, since there would then be no messages to
        // compare.
        ASSERT_TRUE(engine.Run(dir.File("mix.dbx"), observer, sink));
        // Each recovered message is compared twice, which is why total grows by 2. The first time
        // is in its repaired text, and the second is in AsStored form, which keeps its damage.
        for (const RecordedMessage& m : sink.messages) {
            fast += SameAsWholeParse(m.text);
            fast += SameAsWholeParse(m.AsStored());
            total += 2;
        }
    }
    // Mail the client itself wrote.
    for (const char* file : {"Inbox.dbx", "Outbox.dbx"}) {
        // The real mailboxes are optional. A missing file is skipped by continue, so a checkout
        // without them still runs the generated and recovered parts.
        const std::string path = std::string(MENDORA_REAL_MAILBOXES) + "/" + file;
        if (!std::filesystem::exists(path))
            continue;
        CDbxRecovery engine;
        CRecordingObserver observer;
        CRecordingSink sink;
        // Only the AsStored form is compared for these messages, so each adds one to total.
        ASSERT_TRUE(engine.Run(path, observer, sink));
        for (const RecordedMessage& m : sink.messages) {
            fast += SameAsWholeParse(m.AsStored());
            ++total;
        }
    }
    // Most mail is read from its header block; the rest proves nothing above.
    EXPECT_GT(fast * 2, total) << fast << " of " << total;
}

} // namespace
} // namespace mendora::test
