/*
 * Tests the MIME service: ParseMimeMessage turns raw bytes into an optional CMimeMessage, and
 * OpenMimeMessage does the same from a file. Its accessors give display text for address and
 * subject headers, a received time, the text and HTML bodies, attachments with their decoded
 * bytes, and parts found by Content-ID or Content-Location. The cases cover encoded words and
 * charsets, the choice among Received and Date headers, transfer encodings, nested multiparts,
 * damaged or truncated input, and parses on several threads at once. Most tests are tables whose
 * cases are named through SCOPED_TRACE.
 */
#include "catalogue/MimeService.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mendora {
namespace {

using Field = std::string (CMimeMessage::*)() const;

// 2005-03-01 10:00:00 UTC and neighbours, as seconds since the epoch.
constexpr std::int64_t kMar1At1000 = 1109671200;
// Five seconds after kMar1At1000, the time of the newest Received header in the first time case.
constexpr std::int64_t kMar1At1000And5 = 1109671205;
// 75600 seconds (21 hours) before kMar1At1000. It is what "Mon, 28 Feb 2005 08:00:00 -0500" gives,
// since 08:00 at -0500 is 13:00 UTC.
constexpr std::int64_t kFeb28At1300 = 1109595600;

// Throws instead of returning empty, so a message that fails to parse ends the test with an error,
// not with a later access to an empty optional.
CMimeMessage MustParse(std::string_view text)
{
    std::optional<CMimeMessage> message = ParseMimeMessage(text);
    if (!message)
        throw std::runtime_error("message did not parse");
    return std::move(*message);
}

// Structural UTF-8 check (lead byte, then continuation bytes): enough to catch raw 8-bit bytes.
bool IsUtf8(std::string_view text)
{
    // Reads the length from each lead byte, then requires that many minus one continuation bytes
    // (10xxxxxx). For "é" as C3 A9, C3 gives length 2 and A9 is a continuation. A lone Latin-1 E9
    // gives length 3, so the next byte, a space, fails the check. A continuation byte or 0xF8 and
    // above in lead place gives length 0 and fails. So does a sequence cut off by the end of the
    // text.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        if (lead < 0x80)
            length = 1;
        else if ((lead & 0xE0) == 0xC0)
            length = 2;
        else if ((lead & 0xF0) == 0xE0)
            length = 3;
        else if ((lead & 0xF8) == 0xF0)
            length = 4;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Header fields

TEST(MimeServiceHeaders, PlainMessageGivesDisplayText)
{
    // There are no Received headers, so the time comes from Date. Address lists keep their quotes
    // and angle brackets as written, the body keeps its CRLF, and with no HTML part HTMLBody is
    // empty.
    const CMimeMessage message = MustParse(
        "From: John Doe <john@example.com>\r\n"
        "To: alice@example.com, \"Doe, Jane\" <jane@example.com>\r\n"
        "Cc: Bob <bob@example.org>\r\n"
        "Subject: Quarterly figures\r\n"
        "Date: Tue, 01 Mar 2005 10:00:00 +0000\r\n"
        "\r\n"
        "Hello.\r\n");

    EXPECT_EQ(message.From(), "John Doe <john@example.com>");
    EXPECT_EQ(message.To(), "alice@example.com, \"Doe, Jane\" <jane@example.com>");
    EXPECT_EQ(message.CC(), "Bob <bob@example.org>");
    EXPECT_EQ(message.Subject(), "Quarterly figures");
    EXPECT_EQ(message.ReceivedTime(), kMar1At1000);
    EXPECT_EQ(message.TextBody(), "Hello.\r\n");
    EXPECT_EQ(message.HTMLBody(), "");
    EXPECT_TRUE(message.AttachmentFileNames().empty());
}

TEST(MimeServiceHeaders, AbsentFieldsAreEmpty)
{
    // Missing headers give empty strings and no time rather than a failed parse.
    const CMimeMessage message = MustParse("Message-ID: <only@example.com>\r\n\r\n");

    EXPECT_EQ(message.From(), "");
    EXPECT_EQ(message.To(), "");
    EXPECT_EQ(message.CC(), "");
    EXPECT_EQ(message.Subject(), "");
    EXPECT_EQ(message.ReceivedTime(), std::nullopt);
    EXPECT_EQ(message.TextBody(), "");
    EXPECT_EQ(message.HTMLBody(), "");
    EXPECT_TRUE(message.AttachmentFileNames().empty());
}

struct HeaderCase {
    const char* what;
    const char* header; // one header line, CRLF included
    // A pointer to the accessor under test, so one table can check Subject, From, To and CC alike.
    Field field;
    const char* expected;
};

TEST(MimeServiceHeaders, DecodesEncodedWordsAndCharsets)
{
    // Adjacent encoded words join without the space between them. Raw 8-bit bytes with no charset
    // still come out as "Café". A lone address in brackets loses them, while a group keeps its
    // name, colon and semicolon.
    const HeaderCase cases[] = {
        {"ISO-8859-1 Q", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus_M=FCnchen?=\r\n",
         &CMimeMessage::Subject, "Grüße aus München"},
        {"UTF-8 B", "Subject: =?UTF-8?B?0J/RgNC40LLQtdGCLCDQvNC40YA=?=\r\n",
         &CMimeMessage::Subject, "Привет, мир"},
        {"KOI8-R B", "Subject: =?KOI8-R?B?8NLJ18XU?=\r\n", &CMimeMessage::Subject, "Привет"},
        {"Windows-1252 Q", "Subject: =?windows-1252?Q?=93quoted=94_=80100?=\r\n",
         &CMimeMessage::Subject, "“quoted” €100"},
        {"adjacent encoded words join", "Subject: =?UTF-8?Q?ab?= =?UTF-8?Q?cd?=\r\n",
         &CMimeMessage::Subject, "abcd"},
        {"encoded word inside plain text", "Subject: Re: =?iso-8859-1?q?caf=E9?= ok\r\n",
         &CMimeMessage::Subject, "Re: café ok"},
        {"folded", "Subject: a long\r\n subject\r\n", &CMimeMessage::Subject,
         "a long subject"},
        {"raw 8-bit without charset", "Subject: Caf\xE9 au lait\r\n", &CMimeMessage::Subject,
         "Café au lait"},
        {"encoded display name", "From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <jm@example.de>\r\n",
         &CMimeMessage::From, "Jörg Müller <jm@example.de>"},
        {"bare address", "To: <solo@example.net>\r\n", &CMimeMessage::To, "solo@example.net"},
        {"group", "To: Team: a@example.com, b@example.com;\r\n", &CMimeMessage::To,
         "Team: a@example.com, b@example.com;"},
        {"address without domain", "Cc: postmaster\r\n", &CMimeMessage::CC, "postmaster"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each header line is followed by a blank line and a short body, which makes a complete
        // message.
        const CMimeMessage message = MustParse(std::string(c.header) + "\r\nbody\r\n");
        // The accessor is called through the member pointer of the case.
        EXPECT_EQ((message.*c.field)(), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// ReceivedTime

TEST(MimeServiceReceivedTime, NewestReceivedElseDateElseNone)
{
    struct Case {
        const char* what;
        const char* headers;
        std::optional<std::int64_t> expected;
    };
    // A folded Received at 11:00 +0200 is 09:00 UTC, older than the 10:00:05 UTC one, so the
    // newest wins whatever the header order. Received lines with no date or an unreadable one are
    // skipped, and Date counts only when no Received gives a date. The date is read after the last
    // semicolon, even when a comment holds semicolons of its own.
    const Case cases[] = {
        {"latest of several Received, whatever their order",
         "Received: from c by d;\r\n\tTue, 1 Mar 2005 11:00:00 +0200\r\n"  // 09:00 UTC, folded
         "Received: from a by b; Tue, 1 Mar 2005 10:00:05 +0000\r\n"
         "Received: from e by f with SMTP id 12345\r\n"                   // no date part
         "Received: from g by h; not a date at all\r\n"
         "Date: Mon, 28 Feb 2005 08:00:00 -0500\r\n",
         kMar1At1000And5},
        {"date after the last semicolon",
         "Received: from a (x; y) by b; Tue, 1 Mar 2005 10:00:00 +0000\r\n", kMar1At1000},
        {"Date only", "Date: Mon, 28 Feb 2005 08:00:00 -0500\r\n", kFeb28At1300},
        {"Received without usable dates falls back to Date",
         "Received: from e by f with SMTP id 12345\r\n"
         "Received: from g by h; not a date at all\r\n"
         "Date: Mon, 28 Feb 2005 08:00:00 -0500\r\n",
         kFeb28At1300},
        {"neither", "Subject: undated\r\n", std::nullopt},
        {"unparseable Date", "Date: someday\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CMimeMessage message = MustParse(std::string(c.headers) + "\r\nbody\r\n");
        EXPECT_EQ(message.ReceivedTime(), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Bodies

TEST(MimeServiceBodies, DecodesTransferEncodingAndCharset)
{
    struct Case {
        const char* what;
        std::string message;
        const char* expected;
    };
    // A soft line break "=\r\n" joins lines. An iso-8859-1 label is read as Windows-1252, so =80
    // becomes the euro sign. 8-bit text without a charset is kept if it is valid UTF-8 and
    // otherwise read as Windows-1252. Invalid bytes in a known charset become U+FFFD (EF BF BD).
    // In the Shift_JIS case, 0x81 before a space gives one replacement and the space is kept. An
    // unknown charset falls back so "caf\xE9" gives "café". Under a mangled UTF-8 label, the four
    // bytes of the sequence past U+10FFFF give four replacements and the valid "é" is kept.
    const Case cases[] = {
        {"quoted-printable ISO-8859-1",
         "Content-Type: text/plain; charset=ISO-8859-1\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "\r\n"
         "Gr=FC=DFe, sch=F6ne Stra=DFe=\r\n"
         " und mehr\r\n",
         "Grüße, schöne Straße und mehr\r\n"},
        {"base64 KOI8-R",
         "Content-Type: text/plain; charset=\"koi8-r\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n"
         "89/F29gg1sUgxd2jINzUycggzdHHy8nIIMbSwc7D1drTy8nIIMLVzM/L\r\n",
         "Съешь же ещё этих мягких французских булок"},
        {"ISO-8859-1 label read as Windows-1252",
         "Content-Type: text/plain; charset=iso-8859-1\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "\r\n"
         "=80 5, caf=E9",
         "€ 5, café"},
        {"8-bit without charset, not UTF-8",
         "Content-Type: text/plain\r\n"
         "Content-Transfer-Encoding: 8bit\r\n"
         "\r\n"
         "\x93Hi\x94 \x80",
         "“Hi” €"},
        {"8-bit without charset, valid UTF-8",
         "Content-Type: text/plain\r\n"
         "\r\n"
         "naïve",
         "naïve"},
        {"invalid bytes in declared UTF-8",
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n"
         "ok \xFF end",
         "ok \xEF\xBF\xBD end"},
        {"invalid sequence in Shift_JIS",
         "Content-Type: text/plain; charset=shift_jis\r\n"
         "\r\n"
         "a\x81\x20z",
         "a\xEF\xBF\xBD z"},
        {"unknown charset",
         "Content-Type: text/plain; charset=x-made-up\r\n"
         "\r\n"
         "caf\xE9",
         "café"},
        {"mangled UTF-8 label with code points past U+10FFFF",
         "Content-Type: text/plain; charset=\"ut\xDA\xDA" "f-8\"\r\n"
         "\r\n"
         "a\xF5\xBC\x90\x91z \xC3\xA9",
         "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz \xC3\xA9"},
        {"no Content-Type at all", "Subject: x\r\n\r\nplain text\r\n", "plain text\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CMimeMessage message = MustParse(c.message);
        // Each case's whole message is parsed and only its text body is compared.
        EXPECT_EQ(message.TextBody(), c.expected);
    }
}

TEST(MimeServiceBodies, HtmlOnlyMessage)
{
    const CMimeMessage message = MustParse(
        "Content-Type: text/html; charset=windows-1252\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "<p>=93Hi=94</p>\r\n");

    // Windows-1252 quotes from the quoted-printable body come out as UTF-8, and no text body is
    // made from the HTML.
    EXPECT_EQ(message.HTMLBody(), "<p>“Hi”</p>\r\n");
    EXPECT_EQ(message.TextBody(), "");
    EXPECT_TRUE(message.AttachmentFileNames().empty());
}

// The alternative sits after an attached text file, which must not be taken for the body.
TEST(MimeServiceBodies, AlternativeInsideMixedSkipsTextAttachments)
{
    // The text part marked as an attachment is skipped as body and listed as "notes.txt". Both
    // bodies come from the inner alternative, without the CRLF that comes before the next
    // boundary.
    const CMimeMessage message = MustParse(
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
        "\r\n"
        "--outer\r\n"
        "Content-Type: text/plain; name=\"notes.txt\"\r\n"
        "Content-Disposition: attachment\r\n"
        "\r\n"
        "attached notes\r\n"
        "--outer\r\n"
        "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
        "\r\n"
        "--inner\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "0J/RgNC40LLQtdGCLCDQvNC40YA=\r\n"
        "--inner\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "\r\n"
        "<b>Hi</b>\r\n"
        "--inner--\r\n"
        "--outer--\r\n");

    EXPECT_EQ(message.TextBody(), "Привет, мир");
    EXPECT_EQ(message.HTMLBody(), "<b>Hi</b>");
    EXPECT_EQ(message.AttachmentFileNames(), std::vector<std::string>{"notes.txt"});
}

// ---------------------------------------------------------------------------------------------
// Attachments

std::string Mixed(std::string_view parts)
{
    // Makes a mixed message whose first part is the text body "the body". Each added part must
    // begin with "--b\r\n", and the closing boundary is appended after them.
    return "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
           "\r\n"
           "--b\r\n"
           "Content-Type: text/plain\r\n"
           "\r\n"
           "the body\r\n" +
           std::string(parts) + "--b--\r\n";
}

TEST(MimeServiceAttachments, OneEntryPerAttachmentInOrder)
{
    struct Case {
        const char* what;
        std::string message;
        std::vector<std::string> expected;
    };
    // Attachments without a name give an empty entry. A name can come from an RFC 2231 filename*
    // with a charset and percent escapes, from name=, from an encoded word inside quotes, or from
    // filename*0/filename*1 continuations joined. An attached message counts once, without its
    // inner parts. A text part marked as an attachment counts, but further inline text parts
    // don't. A single-part message that isn't text is its own attachment.
    const Case cases[] = {
        {"three attachments, only the third named",
         Mixed("--b\r\n"
               "Content-Type: application/octet-stream\r\n"
               "Content-Disposition: attachment\r\n"
               "Content-Transfer-Encoding: base64\r\n"
               "\r\n"
               "AAECAw==\r\n"
               "--b\r\n"
               "Content-Type: image/gif\r\n"
               "Content-Disposition: inline\r\n"
               "\r\n"
               "GIF89a\r\n"
               "--b\r\n"
               "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
               "\r\n"
               "%PDF\r\n"),
         {"", "", "report.pdf"}},
        {"names from each place they can be",
         Mixed("--b\r\n"
               "Content-Type: application/octet-stream\r\n"
               "Content-Disposition: attachment; filename*=iso-8859-1''B%FCro%20plan.txt\r\n"
               "\r\n"
               "x\r\n"
               "--b\r\n"
               "Content-Type: image/jpeg; name=\"photo.jpg\"\r\n"
               "\r\n"
               "x\r\n"
               "--b\r\n"
               "Content-Type: application/msword;\r\n"
               "\tname=\"=?iso-8859-1?Q?r=E9sum=E9.doc?=\"\r\n"
               "Content-Disposition: attachment;\r\n"
               "\tfilename=\"=?iso-8859-1?Q?r=E9sum=E9.doc?=\"\r\n"
               "\r\n"
               "x\r\n"
               "--b\r\n"
               "Content-Type: application/zip\r\n"
               "Content-Disposition: attachment; filename*0=\"very long \";\r\n"
               " filename*1=\"name.zip\"\r\n"
               "\r\n"
               "x\r\n"),
         {"Büro plan.txt", "photo.jpg", "résumé.doc", "very long name.zip"}},
        {"attached message counts once, its own parts do not",
         Mixed("--b\r\n"
               "Content-Type: message/rfc822\r\n"
               "\r\n"
               "Subject: forwarded\r\n"
               "Content-Type: multipart/mixed; boundary=\"fwd\"\r\n"
               "\r\n"
               "--fwd\r\n"
               "Content-Type: text/plain\r\n"
               "\r\n"
               "inner body\r\n"
               "--fwd\r\n"
               "Content-Type: application/pdf; name=\"inner.pdf\"\r\n"
               "\r\n"
               "x\r\n"
               "--fwd--\r\n"),
         {""}},
        {"text part marked as attachment",
         Mixed("--b\r\n"
               "Content-Type: text/plain\r\n"
               "Content-Disposition: attachment\r\n"
               "\r\n"
               "log lines\r\n"),
         {""}},
        {"further inline text parts are neither body nor attachment",
         Mixed("--b\r\n"
               "Content-Type: text/plain\r\n"
               "\r\n"
               "more text\r\n"
               "--b\r\n"
               "Content-Type: text/enriched\r\n"
               "\r\n"
               "<bold>more</bold>\r\n"),
         {}},
        {"single-part message that is itself a file",
         "Content-Type: application/pdf; name=\"x.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n"
         "JVBERg==\r\n",
         {"x.pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CMimeMessage message = MustParse(c.message);
        EXPECT_EQ(message.AttachmentFileNames(), c.expected);
        std::vector<std::string> names;
        for (const CMimeMessage::Attachment& a : message.Attachments())
            names.push_back(a.fileName);
        // Attachments must give the same names in the same order as AttachmentFileNames.
        EXPECT_EQ(names, c.expected);
    }
}

TEST(MimeServiceAttachments, ContentComesWithItsTransferEncodingUndone)
{
    // The uppercase "BASE64" is still recognised. Base64 split over two lines is joined before it
    // is decoded.
    const CMimeMessage message = MustParse(Mixed(
        "--b\r\n"
        "Content-Type: application/octet-stream; name=\"raw.bin\"\r\n"
        "Content-Transfer-Encoding: BASE64\r\n"
        "\r\n"
        "AP8Q\r\n"
        "IA==\r\n"
        "--b\r\n"
        "Content-Type: text/plain; charset=iso-8859-1; name=\"note.txt\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "Content-Disposition: attachment\r\n"
        "\r\n"
        "Gr=FC=DFe=\r\n"
        " aus K=F6ln\r\n"
        "--b\r\n"
        "Content-Type: image/gif; name=\"dot.gif\"\r\n"
        "\r\n"
        "GIF89a\r\n"
        "--b\r\n"
        "Content-Type: message/rfc822\r\n"
        "\r\n"
        "Subject: inner\r\n"
        "\r\n"
        "inner body\r\n"));
    struct Expected {
        const char* fileName;
        const char* contentType;
        const char* transferEncoding;
        std::string bytes;
    };
    // contentType comes without parameters and transferEncoding in lowercase, or empty when the
    // part has none. The text attachment keeps its Latin-1 bytes. The attached message keeps its
    // headers, but loses the CRLF before the closing boundary.
    const Expected expected[] = {
        {"raw.bin", "application/octet-stream", "base64", std::string("\0\xFF\x10\x20", 4)},
        // Still in the part's own charset.
        {"note.txt", "text/plain", "quoted-printable", "Gr\xFC\xDF" "e aus K\xF6ln"},
        {"dot.gif", "image/gif", "", "GIF89a"},
        {"", "message/rfc822", "", "Subject: inner\r\n\r\ninner body"},
    };
    const std::vector<CMimeMessage::Attachment> attachments = message.Attachments();
    ASSERT_EQ(attachments.size(), std::size(expected));
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        SCOPED_TRACE(expected[i].fileName);
        EXPECT_EQ(attachments[i].fileName, expected[i].fileName);
        EXPECT_EQ(attachments[i].contentType, expected[i].contentType);
        EXPECT_EQ(attachments[i].transferEncoding, expected[i].transferEncoding);
        EXPECT_EQ(attachments[i].bytes, expected[i].bytes);
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged input and files

// Bytes that do not open with a header block (or a blank line before a body) are no message at
// all: none. Anything else parses, with empty header fields where nothing could be read and a
// body that is still valid UTF-8. Nothing crashes and nothing throws.
TEST(MimeServiceDamagedInput, NoneWithoutHeaderBlockElseEmptyFields)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool parses;
    };
    std::string noise;
    // 131 is odd, so i * 131 + 7 modulo 256 goes through all 256 byte values once in every 256
    // steps. The 2048 bytes hold each value eight times.
    for (int i = 0; i < 2048; ++i)
        noise.push_back(static_cast<char>((i * 131 + 7) % 256));
    // Empty input, noise, NULs and words without a header line give no message. A leading blank
    // line makes the same noise parse as a message with no headers and a body.
    const Case cases[] = {
        {"empty", "", false},
        {"binary noise", noise, false},
        {"NULs", std::string(64, '\0'), false},
        {"words without headers", "just some words\r\n", false},
        {"blank line, then noise", "\r\n" + noise, true},
        {"only blank lines", "\r\n\r\n\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<CMimeMessage> message = ParseMimeMessage(c.bytes);
        // The presence check must pass before any field is read; the cases that give no message
        // stop here.
        ASSERT_EQ(message.has_value(), c.parses);
        if (!message)
            continue;
        EXPECT_EQ(message->From(), "");
        EXPECT_EQ(message->To(), "");
        EXPECT_EQ(message->CC(), "");
        EXPECT_EQ(message->Subject(), "");
        EXPECT_EQ(message->ReceivedTime(), std::nullopt);
        EXPECT_EQ(message->HTMLBody(), "");
        // Only the validity of the body is checked, since its bytes come from noise.
        EXPECT_TRUE(IsUtf8(message->TextBody()));
        EXPECT_TRUE(message->AttachmentFileNames().empty());
    }
}

// Header values made of bytes that fit no charset still come out as UTF-8.
TEST(MimeServiceDamagedInput, UnmappableHeaderBytesGiveUtf8)
{
    // From has unmappable bytes before a readable address. Subject joins an encoded word holding
    // one invalid byte with raw high bytes, and the attachment name has raw high bytes inside
    // quotes.
    const CMimeMessage message = MustParse(
        "From: \x81\x8D\xFF <x@example.com>\r\n"
        "Subject: =?utf-8?B?/w==?= \x8F\x90\x9D\r\n"
        "Content-Type: application/octet-stream; name=\"\x9D\xFF.bin\"\r\n"
        "\r\n"
        "x\r\n");

    EXPECT_TRUE(IsUtf8(message.From()));
    // The readable address must survive whatever becomes of the bytes before it.
    EXPECT_NE(message.From().find("<x@example.com>"), std::string::npos);
    EXPECT_TRUE(IsUtf8(message.Subject()));
    ASSERT_EQ(message.AttachmentFileNames().size(), 1U);
    EXPECT_TRUE(IsUtf8(message.AttachmentFileNames()[0]));
}

// A message cut off inside its parts, with broken base64 and a boundary that never closes.
TEST(MimeServiceDamagedInput, TruncatedMultipartKeepsWhatIsThere)
{
    // The base64 body has junk after its valid characters, the second part is cut off, and the
    // boundary is never closed.
    const CMimeMessage message = MustParse(
        "Subject: cut short\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
        "\r\n"
        "--b\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "aGVsbG8h*!\r\n"
        "--b\r\n"
        "Content-Type: image/png; name=\"half.png\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "iVBORw0KGgoAAQID");

    EXPECT_EQ(message.Subject(), "cut short");
    // The valid base64 before the junk still decodes to the whole body, and the cut-off part is
    // still listed by its name.
    EXPECT_EQ(message.TextBody(), "hello!");
    EXPECT_EQ(message.AttachmentFileNames(), std::vector<std::string>{"half.png"});
}

TEST(MimeServiceFiles, MissingFileIsNone)
{
    // A path whose directory does not exist gives no message; nothing is thrown.
    EXPECT_FALSE(OpenMimeMessage(testing::TempDir() + "/no-such-dir/absent.eml").has_value());
}

TEST(MimeServiceFiles, OpensMessageFromFile)
{
    const std::string path = testing::TempDir() + "/mime-service-test.eml";
    {
        // Binary mode keeps the CRLF line ends exactly as written.
        std::ofstream out(path, std::ios::binary);
        out << "From: a@example.com\r\nSubject: =?UTF-8?Q?from_disk_=E2=9C=93?=\r\n\r\nbody\r\n";
    }
    const std::optional<CMimeMessage> message = OpenMimeMessage(path);
    // The file is removed before the asserts, so it stays removed even when one of them fails.
    std::remove(path.c_str());

    ASSERT_TRUE(message.has_value());
    // The encoded word is decoded from disk as from memory, with "_" read as a space.
    EXPECT_EQ(message->Subject(), "from disk ✓");
    EXPECT_EQ(message->TextBody(), "body\r\n");
}

// ---------------------------------------------------------------------------------------------
// Parts a page refers to

// An HTML body with its pictures beside it, as Outlook Express sends it.
constexpr std::string_view kRelated =
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/related; boundary=\"r\"; type=\"multipart/alternative\"\r\n"
    "\r\n"
    "--r\r\n"
    "Content-Type: multipart/alternative; boundary=\"a\"\r\n"
    "\r\n"
    "--a\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "see the picture\r\n"
    "--a\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-ID: <body@example>\r\n"
    "\r\n"
    "<img src=\"cid:logo@example\">\r\n"
    "--a--\r\n"
    "--r\r\n"
    "Content-Type: image/gif; name=\"logo.gif\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-ID: <logo@example>\r\n"
    "\r\n"
    "R0lGODlh\r\n"
    "--r\r\n"
    "Content-Type: image/png\r\n"
    "Content-ID: <LOGO@EXAMPLE>\r\n"
    "Content-Location: images/Shot.png\r\n"
    "\r\n"
    "png bytes\r\n"
    "--r\r\n"
    "Content-Type: text/css; charset=windows-1252\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "Content-Location: http://example.com/style.css\r\n"
    "\r\n"
    "p { color: red } /* =93x=94 */\r\n"
    "--r\r\n"
    "Content-Type: message/rfc822\r\n"
    "Content-ID: <forwarded@example>\r\n"
    "\r\n"
    "Subject: inner\r\n"
    "\r\n"
    "inner body\r\n"
    "--r--\r\n";

TEST(MimeServiceParts, FindsPartsByContentIdAndLocation)
{
    const CMimeMessage message = MustParse(kRelated);
    using Find = std::optional<CMimeMessage::PartContent> (CMimeMessage::*)(std::string_view) const;
    // Both lookups share one signature, so the table picks the one to call through a member
    // pointer.
    const Find byId = &CMimeMessage::PartByContentId;
    const Find byLocation = &CMimeMessage::PartByContentLocation;
    struct Case {
        const char* what;
        Find find;
        const char* reference;
        std::optional<std::string> type; // none: no part found
        std::string bytes;
    };
    // Two parts have Content-IDs that differ only in case. An exact match wins, and a lookup that
    // matches neither exactly falls back to ignoring case and finds the gif. Angle brackets around
    // an id are ignored, and an id that is empty once trimmed finds nothing. A location lookup
    // ignores case and surrounding spaces, and never matches a Content-ID. Unlike Attachments,
    // contentType here keeps its parameters. The CSS keeps its Windows-1252 bytes, with only the
    // quoted-printable undone. An attached message is never returned as a part.
    const Case cases[] = {
        {"bare id, base64 undone", byId, "logo@example", "image/gif", "GIF89a"},
        {"id in angle brackets", byId, "<logo@example>", "image/gif", "GIF89a"},
        {"exact case wins over a looser match", byId, "LOGO@EXAMPLE", "image/png",
         "png bytes"},
        {"case ignored when nothing matches exactly", byId, "Logo@Example", "image/gif",
         "GIF89a"},
        {"the HTML part itself, with its charset", byId, "body@example",
         "text/html; charset=utf-8", "<img src=\"cid:logo@example\">"},
        {"an attached message is no part to show", byId, "forwarded@example", std::nullopt,
         ""},
        {"unknown id", byId, "nothing@example", std::nullopt, ""},
        {"empty id", byId, " <> ", std::nullopt, ""},
        {"relative location", byLocation, "images/Shot.png", "image/png", "png bytes"},
        {"location ignoring case", byLocation, " IMAGES/shot.PNG ", "image/png", "png bytes"},
        {"absolute location, text keeps its own charset", byLocation,
         "http://example.com/style.css", "text/css; charset=windows-1252",
         "p { color: red } /* \x93x\x94 */"},
        {"unknown location", byLocation, "images/other.png", std::nullopt, ""},
        {"a Content-ID is no location", byLocation, "logo@example", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<CMimeMessage::PartContent> part = (message.*c.find)(c.reference);
        ASSERT_EQ(part.has_value(), c.type.has_value());
        if (!part)
            continue;
        EXPECT_EQ(part->contentType, *c.type);
        // Line ends of 8-bit text parts are kept as the message has them.
        std::string bytes = part->bytes;
        // Trailing CR and LF are stripped before comparing, since the part may still end in the
        // line end that comes before its boundary.
        while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
            bytes.pop_back();
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(MimeServiceParts, SinglePartMessageIsItsOwnPart)
{
    // The message has no Content-Type, so its one part reads as text/plain. Its bytes keep the
    // trailing CRLF.
    const CMimeMessage message = MustParse("Content-ID: <whole@example>\r\n"
                                           "Content-Location: whole.txt\r\n"
                                           "\r\n"
                                           "a single text part\r\n");
    // The single part of a simple message is its body and can be found like any other.
    ASSERT_TRUE(message.PartByContentId("whole@example").has_value());
    EXPECT_EQ(message.PartByContentId("whole@example")->bytes, "a single text part\r\n");
    EXPECT_EQ(message.PartByContentLocation("whole.txt")->contentType, "text/plain");
    EXPECT_FALSE(message.PartByContentId("other@example").has_value());
}

// ---------------------------------------------------------------------------------------------
// Threads

// The recovery parses on several threads at once; the first parses also race to set GMime up.
TEST(MimeServiceThreads, ParallelParsesAgree)
{
    const std::string text = Mixed("--b\r\n"
                                   "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
                                   "Content-Transfer-Encoding: base64\r\n"
                                   "\r\n"
                                   "JVBERg==\r\n");
    std::vector<std::thread> threads;
    // One counter per thread, sized before any thread starts, so the references held by the
    // threads stay valid and no two threads write the same int.
    std::vector<int> failures(4, 0);
    for (int& failed : failures) {
        // The text is captured by reference and only read. Each of the four threads parses 200
        // times, 800 parses in all.
        threads.emplace_back([&text, &failed] {
            for (int i = 0; i < 200; ++i) {
                const std::optional<CMimeMessage> message =
                    ParseMimeMessage("Subject: =?KOI8-R?B?8NLJ18XU?=\r\n" + text);
                if (!message || message->Subject() != "Привет" ||
                    message->TextBody() != "the body" ||
                    message->AttachmentFileNames() != std::vector<std::string>{"report.pdf"})
                    ++failed;
            }
        });
    }
    // All threads are joined before the counters are read.
    for (std::thread& thread : threads)
        thread.join();
    for (const int failed : failures)
        EXPECT_EQ(failed, 0);
}

} // namespace
} // namespace mendora
