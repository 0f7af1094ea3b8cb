// The text repair of recovered deleted messages, on realistic Outlook Express message text with
// the bytes a deletion destroys overwritten by what it leaves there.
#include "dbx/repair/TextRepair.h"
#include "TextRepairFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mendora {
namespace {

using namespace repairtest;

// --- base64 for the fixtures and the checks

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Lines(const std::string& bytes)
{
    std::string flat;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<std::uint8_t>(bytes[i + 2]);
        flat += kAlphabet[(v >> 18) & 63];
        flat += kAlphabet[(v >> 12) & 63];
        flat += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        flat += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    std::string lines;
    for (std::size_t i = 0; i < flat.size(); i += 76)
        lines += flat.substr(i, 76) + "\r\n";
    return lines;
}

// Decodes base64 text, line ends skipped. Any other character fails the test.
std::string Base64Decode(std::string_view text)
{
    std::string flat;
    for (char c : text) {
        if (c == '\r' || c == '\n')
            continue;
        EXPECT_TRUE(c == '=' || kAlphabet.find(c) != std::string_view::npos)
            << "character " << int(c);
        flat += c;
    }
    EXPECT_EQ(flat.size() % 4, 0u);
    std::string out;
    for (std::size_t i = 0; i + 4 <= flat.size(); i += 4) {
        std::uint32_t v = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = flat[i + k];
            v <<= 6;
            if (c == '=')
                ++pad;
            else
                v |= static_cast<std::uint32_t>(kAlphabet.find(c));
        }
        out += static_cast<char>(v >> 16);
        if (pad < 2)
            out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1)
            out += static_cast<char>(v & 0xFF);
    }
    return out;
}

std::string RandomBytes(std::size_t n, std::uint32_t seed)
{
    std::string out(n, '\0');
    for (char& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// --- a realistic message

struct Sample {
    std::string text;
    std::size_t attachmentAt = 0;  // its first base64 character
    std::size_t attachmentEnd = 0; // past its last line's CR LF
    std::string attachment;        // the bytes it encodes
};

// A multipart/mixed message as Outlook Express writes it: a text part (lengthened by textPad
// characters) and a base64 attachment of random bytes; subjectPad lengthens the subject.
Sample BuildSample(std::size_t textPad = 0, std::size_t attachmentBytes = 1500,
                   std::size_t subjectPad = 0)
{
    Sample s;
    s.attachment = RandomBytes(attachmentBytes, 7);
    std::string header = kHeader;
    header.insert(header.find("\r\nDate:"), std::string(subjectPad, '!'));
    s.text = header + "This is a multi-part message in MIME format.\r\n\r\n--" + kBoundary +
             "\r\n" +
             "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
             "Content-Transfer-Encoding: 7bit\r\n\r\n"
             "Hi Peter,\r\n\r\nHere are the photos from Saturday. Yes, they look right to me.\r\n" +
             std::string(textPad, '.') + "\r\nAnna\r\n\r\n--" + kBoundary + "\r\n" +
             "Content-Type: application/octet-stream;\r\n\tname=\"harbour.dat\"\r\n"
             "Content-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment;\r\n\tfilename=\"harbour.dat\"\r\n\r\n";
    s.attachmentAt = s.text.size();
    s.text += Base64Lines(s.attachment);
    s.attachmentEnd = s.text.size();
    s.text += "\r\n--" + kBoundary + "--\r\n\r\n";
    return s;
}

// A sample and a block start (a multiple of 512) that falls on column `column` of a full base64
// line (76: its CR, 77: its LF), or of the shorter last line when lastLine is set, with more than
// room bytes of the attachment from there on.
std::pair<Sample, std::size_t> SampleWithBlockOn(std::size_t column, bool lastLine = false,
                                                 std::size_t room = 0)
{
    for (std::size_t pad = 0; pad < 2 * kBlock; ++pad) {
        Sample s = BuildSample(pad);
        const std::size_t lastLength = (s.attachmentEnd - s.attachmentAt) % 78;
        for (std::size_t at = (s.attachmentAt / kBlock + 1) * kBlock; at + room < s.attachmentEnd;
             at += kBlock) {
            const bool onLastLine = s.attachmentEnd - at <= lastLength;
            if ((at - s.attachmentAt) % 78 == column && onLastLine == lastLine)
                return {s, at};
        }
    }
    ADD_FAILURE() << "no layout puts a block start on column " << column;
    return {BuildSample(), 0};
}

// --- the repair with the checks every repair must pass

// The attachment of a repaired sample decodes to its full length, and every 3-byte group whose
// four characters lay wholly outside the spans decodes as before.
void ExpectAttachmentIntact(const Sample& s, const std::string& repaired,
                            const std::vector<LostSpan>& spans)
{
    const std::string_view lines =
        std::string_view(repaired).substr(s.attachmentAt, s.attachmentEnd - s.attachmentAt);
    const std::string decoded = Base64Decode(lines);
    ASSERT_EQ(decoded.size(), s.attachment.size());
    std::size_t group = 0;
    std::size_t chars = 0;
    std::size_t firstAt = 0;
    bool touched = false;
    for (std::size_t i = s.attachmentAt; i < s.attachmentEnd; ++i) {
        if (s.text[i] == '\r' || s.text[i] == '\n')
            continue;
        if (chars == 0) {
            firstAt = i;
            touched = false;
        }
        for (const LostSpan& sp : spans)
            touched = touched || (i >= sp.at && i < sp.at + sp.length);
        if (++chars == 4) {
            const std::size_t n = std::min<std::size_t>(3, s.attachment.size() - group * 3);
            if (!touched) {
                EXPECT_EQ(decoded.substr(group * 3, n), s.attachment.substr(group * 3, n))
                    << "group " << group << " at " << firstAt;
            }
            ++group;
            chars = 0;
        }
    }
}

// --- header block

TEST(TextRepair, FirstHeaderNameAtTheMessageStart)
{
    const std::string rest = kHeader.substr(kHeader.find("\r\n") + 2);
    const std::string withoutTo = [&] {
        std::string h = rest;
        h.erase(h.find("To: "), h.find("Subject:") - h.find("To: "));
        return h;
    }();
    const std::string withoutFrom = [&] {
        std::string h = rest;
        h.erase(h.find("From: "), h.find("To: ") - h.find("From: "));
        return h;
    }();
    const std::string withoutDate = [&] {
        std::string h = rest;
        h.erase(h.find("Date: "), h.find("Message-ID") - h.find("Date: "));
        return h;
    }();
    struct Case {
        const char* name;
        std::string firstLine; // as the message began
        std::string others;    // the header lines after it
        std::string expected;  // the first line once repaired
    };
    const Case cases[] = {
        {"Received", "Received: from mail.example.net by mx.example.org", rest, ""},
        {"Return-Path", "Return-Path: <anna@example.net>", rest, ""},
        {"Subject", "Subject: Hi", rest, ""},
        {"lost letters take the dictionary's spelling", "RECEIVED: from mail.example.net", rest,
         "ReceIVED: from mail.example.net"},
        {"an address makes From", "From: \"Anna Berg\" <anna@x.net>", withoutFrom, ""},
        {"From even when present elsewhere", "From: \"Anna Berg\" <anna@x.net>", rest, ""},
        {"a date makes Date", "Date: Tue, 3 Jun 2003 10:00:00 +0200", withoutDate, ""},
        {"no shape: the four-letter name not yet present", "Date: soon", withoutDate, ""},
        {"no shape: From when Date is present", "From: nobody", withoutFrom, ""},
        {"no shape and both present: nothing is invented", "From: nobody", rest, "[??]: nobody"},
        {"the whole \"To: \" lost", "To: \"Anna\" <a@x.net>", withoutTo, ""},
        {"Cc when To is present", "Cc: \"Anna\" <a@x.net>", rest, ""},
        {"an unknown name stays unknown", "Xyzzy-Frob: 1", rest, "[??]y-Frob: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.firstLine + "\r\n" + c.others + "Hello\r\n";
        const std::string out = Repair(text, {Word(0)});
        const std::string expected = c.expected.empty() ? c.firstLine : c.expected;
        EXPECT_EQ(out.substr(0, expected.size() + 2), expected + "\r\n");
    }
}

TEST(TextRepair, HeaderBytesAtALaterBlockStart)
{
    const std::string kLongReceived =
        "Received: from mail.example.net (mail.example.net [192.0.2.25])";
    struct Case {
        const char* name;
        std::string around;   // header lines, '|' where the second block starts
        std::string expected; // the four bytes once repaired ("" : as they were)
    };
    const Case cases[] = {
        {"end of a value, then a line end", "Subject: Meeting on Thursd|ay\r\nX-Mailer: OE\r\n\r\n",
         "??\r\n"},
        {"end of a value, CR before an LF", "Subject: Meeting on Thurs|day\r\nX-Mailer: OE\r\n\r\n",
         "[?]\r"},
        {"line end and the next name's start",
         "Subject: Meeting|\r\nContent-Type: text/plain\r\n\r\n", ""},
        {"LF after a CR, then the name", "Subject: Meeting\r|\nContent-Type: text/plain\r\n\r\n",
         ""},
        {"the name's start after a line end",
         "Subject: Meeting\r\n|Content-Type: text/plain\r\n\r\n", ""},
        {"a name's middle", "Subject: Meeting\r\nContent-T|ype: text/plain\r\n\r\n", ""},
        {"a long name's middle", "X-Priority: 3\r\nX-MSMail-Pri|ority: Normal\r\n\r\n", ""},
        {"a name whose letters and colon are lost", "X-Priority: 3\r\nMIME-Ver|sion: 1.0\r\n\r\n",
         ""},
        {"inside a value", "Subject: Meeting on Thu|rsday\r\nX-Mailer: OE\r\n\r\n", "[??]"},
        {"a folded line's tab", kLongReceived + "\r|\n\tby mx.example.org\r\n\r\n", "\n\t??"},
        {"a folded line's start", kLongReceived + "\r\n|\tby mx.example.org\r\n\r\n", "\t[?]"},
        {"a field begun by the lost bytes, the rest not a name",
         "X-Priority: 3\r\n|Xyzzy-Frob: 1\r\n\r\n", "[??]"},
        // A parameter name that the text after the bytes continues wins over a line break.
        {"a parameter's separator and its name's start",
         "Content-Disposition: attachment|; filename=\"data292.bin\"\r\n\r\n", ""},
        // A known value's end, its semicolon and the line end fit the bytes exactly before a
        // folded parameter.
        {"a type's end before a folded parameter",
         "Content-Type: text/plai|n;\r\n\tcharset=\"iso-8859-1\"\r\n\r\n", ""},
        {"a multipart's end before its folded boundary",
         "Content-Type: multipart/alternativ|e;\r\n\tboundary=\"b1\"\r\n\r\n", ""},
        {"a known value before the header's end",
         "Content-Transfer-Encoding: quoted-p|rintable\r\n\r\n", ""},
        {"the header's end before an empty first line",
         "Content-Transfer-Encoding: quoted-printable|\r\n\r\n\r\n", ""},
        {"the header's end before the multipart's preamble",
         "X-MimeOLE: Produced By Microsoft MimeOLE V6.00.2900.2180|\r\n\r\n"
         "This is a multi-part message in MIME format.\r\n\r\n",
         ""},
        // The blank line; the first line's bytes are not known.
        {"a blank line and an empty first line",
         "Content-Transfer-Encoding: quoted-printable\r\nX-Priority: 3\r\n"
         "X-MimeOLE: Produced By Microsoft MimeOLE V6.00.2900.2180\r\n|\r\n\r\n"
         "Gr=F6=DFe Draft project agenda travel schedule c=\r\nontract.\r\n",
         "\r\n??"},
        {"the header's end and a delimiter line's start",
         "Content-Type: multipart/alternative;\r\n\tboundary=\"----=_NextPart_001_0002\"\r\n|\r\n"
         "------=_NextPart_001_0002\r\nContent-Type: text/plain\r\n\r\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = HeaderWithBlockStartAt(c.around);
        const std::string out = Repair(text, {Word(0), Word(kBlock)});
        EXPECT_EQ(out.substr(0, 9), "Received:");
        const std::string expected = c.expected.empty() ? text.substr(kBlock, 4) : c.expected;
        EXPECT_EQ(out.substr(kBlock, 4), expected);
    }
}

// Bytes a pointer word took that the header says elsewhere: a name in its display name and its
// address, a charset in the next encoded word, a time in a Received line, an address list's
// break as the header folds its lists. Where nothing says them, the placeholder stays.
TEST(TextRepair, HeaderBytesTheHeaderSaysElsewhere)
{
    struct Case {
        const char* name;
        std::string around;   // header lines, '|' where the second block starts
        std::string expected; // the four bytes once repaired ("" : as they were)
    };
    const Case cases[] = {
        {"a name's letters from its address",
         "Cc: \"Farid Keller\" <F|arid.Keller@example.org>\r\n\r\n", ""},
        {"an address's letters from its name",
         "Cc: \"Farid K|eller\" <Farid.Keller@example.org>\r\n\r\n", ""},
        {"an address in small letters", "Cc: \"Farid Keller\" <farid.k|eller@example.org>\r\n\r\n", ""},
        {"a list's break", "Cc: \"Farid Keller\" <farid@example.org>|,\r\n\t\"Nils Lund\" <nils@example.org>\r\n\r\n",
         ""},
        {"an address's end and the break",
         "Cc: <nils@example.o|rg>,\r\n\t\"Nils Lund\" <nils@example.org>\r\n\r\n", ""},
        {"a name's end, its quote and the address's bracket",
         "Cc: \"Anna Ber|g\" <anna.berg@example.net>\r\n\r\n", ""},
        {"a name's opening quote after the fold",
         "Cc: <nils@example.org>,\r\n|\t\"Anna Berg\" <anna.berg@example.net>\r\n\r\n", ""},
        {"a charset from the encoded word before",
         "Cc: \"=?iso-8859-1?Q?Ren=E9e?=\" <renee@example.org>,\r\n\t\"=?|iso-8859-1?Q?S=F8ren?=\" "
         "<soeren@example.org>\r\n\r\n",
         ""},
        {"an address's words from its name, joined as the header joins them",
         "Cc: \"Mia Lund\" <Mia.Lund@example.org>, \"David Moreau\" <Dav|id.Moreau@example.org>\r\n\r\n", ""},
        {"a name's words from its address", "Cc: \"Ines| Engel\" <ines.engel@example.net>\r\n\r\n", ""},
        {"a domain the field's other addresses give",
         "Cc: \"Bjorn Strom\" <bjoern.stroem@example|.org>,\r\n\t\"David Jensen\" <David.Jensen@example.org>\r\n\r\n",
         ""},
        {"an encoded word's opening, its charset named elsewhere",
         "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\nCc: \"=?iso-88|59-1?Q?Ren=E9e?=\" "
         "<renee@example.org>\r\n\r\n",
         ""},
        {"a quoted name's opening after the fold, and its first letter",
         "Cc: <nils@example.org>,\r|\n\t\"Farid Berg\" <Farid.Berg@example.org>\r\n\r\n", ""},
        {"a time from a Received line", "Date: Tue, 3 Jun 2003 10:0|0:05 +0200\r\n\r\n", ""},
        {"a name said nowhere else", "Cc: \"Kai B|ohme\" <kb@example.org>\r\n\r\n", "[??]"},
        // Unknown bytes of an address stay question marks, which an address may hold.
        {"an address said nowhere else", "Cc: \"Kai Bohme\" <kb@qz|xvwy.com>\r\n\r\n", "????"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = HeaderWithBlockStartAt(c.around);
        const std::string out = Repair(text, {Word(0), Word(kBlock)});
        const std::string expected = c.expected.empty() ? text.substr(kBlock, 4) : c.expected;
        EXPECT_EQ(out.substr(kBlock, 4), expected);
    }
}

TEST(TextRepair, LineEndInsideASpan)
{
    struct Case {
        const char* name;
        std::string around;
        std::string expected; // the bytes at 512 once repaired
    };
    const Case cases[] = {
        // The span is a whole line between two line ends: it holds the blank line.
        {"a line of its own before the body", "X-Mailer: OE\r\n|\r\nHi\r\nthe photos follow.\r\n",
         "\r\n??"},
        {"after a CR", "X-Mailer: OE\r|\n\r\nHi\r\nthe photos follow.\r\n", "\n\r\n?"},
        // A fold after a short line that ends no list is less likely than the blank line.
        {"before a line that could be folded", "X-Mailer: OE\r\n|\r\nHi Peter,\r\n\r\n", "\r\n??"},
        // The blank line's CR is known, its LF lost.
        {"the blank line's LF", "X-Mailer: OE\r\n\r|\nHi Peter\r\nthe photos follow.\r\n", "\n"},
        // A known field follows: the line ends in the span, a quoted value closed.
        {"before a known field", "X-Mailer: Microsoft Outlook Express 6.00.2900.21|80\r\nX-MimeOLE: P\r\n\r\n",
         "??\r\n"},
        {"a quoted value before a known field",
         "Content-Description: \"photo.jp|g\"\r\nX-MimeOLE: P\r\n\r\n", "?\"\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = HeaderWithBlockStartAt(c.around);
        const std::string out = Repair(text, {Word(0), Word(kBlock)});
        EXPECT_EQ(out.substr(kBlock, c.expected.size()), c.expected);
    }

    // A lost block that took the end of the header and the start of the body.
    const std::string text = HeaderWithBlockStartAt(
        "X-Mailer: Microsoft Outlook Express 6.00.2800.1158\r\n|X-MimeOLE: P\r\n\r\n" +
        std::string(600, 'x') + "\r\nHi Peter\r\nthe photos follow.\r\n");
    const std::string out = Repair(text, {Word(0), Lost(kBlock)});
    const std::string block = out.substr(kBlock, kBlock);
    EXPECT_EQ(block.substr(0, 2), "\r\n") << "the blank line ends the header";
    EXPECT_NE(block.find("lost here"), std::string::npos);
    EXPECT_EQ(block.substr(kBlock - 2), "\r\n");
}

TEST(TextRepair, LostBlockInTheHeaderIsAFieldOfItsOwn)
{
    struct Case {
        const char* name;
        std::string around;
        std::string beginning; // the block's first bytes once repaired
        std::string ending;    // and its last
    };
    const std::string field = "X-Mendora-Lost: [512 bytes";
    const Case cases[] = {
        {"before a field",
         "X-Priority: 3\r\nX-MSMail-Priority: Normal\r\n|" + std::string(510, 'y') + "\r\n" +
             "X-Mailer: OE\r\nX-MimeOLE: P\r\n\r\n",
         field, " \r\n"},
        {"before a value's rest",
         "X-Priority: 3\r\n|X-Note: " + std::string(512, 'y') +
             "the rest of it\r\nX-Mailer: OE\r\n\r\n",
         field, "\r\n\t"},
        {"after a value's start",
         "X-Priority: 3\r\nX-Note: ab|" + std::string(510, 'y') + "\r\n" + "X-Mailer: OE\r\n\r\n",
         "\r\n" + field, " \r\n"},
        // The cut name gets its colon and holds the notice.
        {"inside a field's name",
         "X-Priority: 3\r\nX-MSMail-Pri|ority: " + std::string(505, 'y') +
             "\r\nX-Mailer: OE\r\n\r\n",
         ": [512 bytes", "  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = HeaderWithBlockStartAt(c.around);
        const std::string out = Repair(text, {Word(0), Lost(kBlock)});
        const std::string block = out.substr(kBlock, kBlock);
        EXPECT_EQ(block.substr(0, c.beginning.size()), c.beginning);
        EXPECT_EQ(block.substr(kBlock - c.ending.size()), c.ending);
        EXPECT_EQ(block.find_first_of("<&="), std::string::npos);
        // Up to the blank line, every line is a field or a folded continuation.
        const std::string header = out.substr(0, out.find("\r\n\r\n"));
        for (std::size_t at = 0; at < header.size();) {
            const std::size_t end = std::min(header.find("\r\n", at), header.size());
            const std::string line = header.substr(at, end - at);
            EXPECT_TRUE(line[0] == '\t' || line.find(": ") < line.find(' ')) << line;
            at = end + 2;
        }
    }
}

// --- body text

TEST(TextRepair, TextStandIns)
{
    struct Case {
        const char* name;
        std::string around; // body text, '|' where a block starts
        std::string expected;
    };
    const Case cases[] = {
        {"inside a word", "Yes|, they look right to me.\r\n", "[??]"},
        {"a CR before: the first byte is LF", "Yes, they look right to me.\r|\nAnna\r\n", "\n[?]"},
        {"an LF after: the last byte is CR", "Yes, they look right to |me.\r\nAnna\r\n", "[?]\r"},
        {"both", "Yes, they look right\r|\nok\r\nAnna\r\n", "\n??\r"},
        {"quoted-printable", "Gr=FC=DFe aus|  Hamburg=\r\nund Kiel\r\n", "[??]"},
        {"HTML", "<p>Yes, <b>the|y</b> look right.</p>\r\n", "[??]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = kHeader.substr(0, kHeader.find("MIME-Version"));
        const std::string lead = c.around.substr(0, c.around.find('|'));
        const std::string filler = "Hello Peter,\r\n" +
                                   std::string(kBlock - head.size() - 2 - lead.size() - 16, '-') +
                                   "\r\n";
        const std::string text =
            head + "\r\n" + filler + lead + c.around.substr(c.around.find('|') + 1) + "Bye\r\n";
        ASSERT_EQ((head + "\r\n" + filler + lead).size(), kBlock);
        const std::string out = Repair(text, {Word(0), Word(kBlock)});
        EXPECT_EQ(out.substr(kBlock, 4), c.expected);
    }
}

TEST(TextRepair, LostBlockInTextIsANoticeOnLinesOfItsOwn)
{
    const Sample s = BuildSample(2 * kBlock);
    const std::size_t text = s.text.find("Here are the photos");
    const std::size_t at = (text / kBlock + 1) * kBlock; // inside the dots of the text part
    const std::string out = Repair(s.text, {Word(0), Lost(at), Word(at + kBlock)});
    const std::string notice = out.substr(at, kBlock);
    EXPECT_EQ(notice.rfind("\r\n[512 bytes of this deleted message are lost here", 0), 0u);
    EXPECT_EQ(notice.substr(kBlock - 2), "\r\n");
    EXPECT_EQ(notice.find_first_of("<&="), std::string::npos);
    EXPECT_EQ(out.substr(at + kBlock, 4), "[??]") << "the pointer word after it";
}

// --- base64

TEST(TextRepair, Base64PointerWordsAtEveryPhase)
{
    struct Case {
        const char* name;
        std::size_t column; // where the block starts on its line (76: the CR)
        bool lastLine;
    };
    const Case cases[] = {
        {"mid-line", 30, false},
        {"at a line start", 0, false},
        {"ending at a line end", 72, false},
        {"covering two characters and CR LF", 74, false},
        {"covering a character, CR LF and a character", 75, false},
        {"starting with CR LF", 76, false},
        {"starting with the LF", 77, false},
        {"in the shorter last line", 4, true},
        // The last line has 24 characters; the empty line and the closing delimiter follow.
        {"the last line's last group and its CR LF", 22, true},
        {"the last group's last characters and CR", 21, true},
        {"the last line's CR LF and the empty line", 24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [s, at] = SampleWithBlockOn(c.column, c.lastLine);
        std::vector<LostSpan> spans;
        for (std::size_t b = 0; b < s.text.size(); b += kBlock)
            spans.push_back(Word(b, std::min<std::size_t>(4, s.text.size() - b)));
        const std::string out = Repair(s.text, spans);
        ExpectAttachmentIntact(s, out, spans);
        for (std::size_t i = at; i < at + 4; ++i) {
            const bool lineEnd = s.text[i] == '\r' || s.text[i] == '\n';
            EXPECT_EQ(out[i] == '\r' || out[i] == '\n', lineEnd) << i - at;
        }
    }
}

TEST(TextRepair, Base64WithLostBlocks)
{
    // Across several lines: the lines after it break where the line length says.
    {
        const auto [s, at] = SampleWithBlockOn(40, false, kBlock + 100);
        const std::vector<LostSpan> spans = {Word(0), Lost(at), Word(at + kBlock)};
        const std::string out = Repair(s.text, spans);
        ExpectAttachmentIntact(s, out, spans);
    }
    // The attachment ended inside the block: its far side is the closing boundary, not base64.
    {
        Sample s;
        std::size_t at = 0;
        for (std::size_t pad = 0; pad < kBlock && at == 0; ++pad) {
            s = BuildSample(pad);
            // The block ends inside the closing delimiter with enough of it left to know it.
            const std::size_t end = (s.attachmentEnd / kBlock + 1) * kBlock;
            if (end >= s.attachmentEnd + 14 && end <= s.attachmentEnd + 36)
                at = end - kBlock;
        }
        ASSERT_NE(at, 0u);
        const std::string out = Repair(s.text, {Word(0), Lost(at)});
        EXPECT_NE(out.substr(at, kBlock).find("lost here"), std::string::npos);
        EXPECT_EQ(out.substr(s.attachmentEnd), s.text.substr(s.attachmentEnd))
            << "the closing delimiter comes back whole";
    }
    // The first block of the piece is lost and the text begins in the attachment.
    {
        const Sample s = BuildSample(0, 3000);
        const std::size_t cut = s.attachmentAt + 1000;
        Sample piece = s;
        piece.text = s.text.substr(cut);
        piece.attachmentAt = 0;
        piece.attachmentEnd = s.attachmentEnd - cut;
        const std::vector<LostSpan> spans = {Word(0), Word(kBlock)};
        const std::string out = Repair(piece.text, spans, true);
        const std::string original = s.text.substr(cut, piece.attachmentEnd);
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(out[i] == '\r' || out[i] == '\n', original[i] == '\r' || original[i] == '\n');
        EXPECT_EQ(
            std::string_view(out).substr(0, 4).find_first_not_of(std::string(kAlphabet) + "\r\n"),
            std::string_view::npos);
    }
}

// --- MIME structure

TEST(TextRepair, MimeStructureComesBack)
{
    struct Case {
        const char* name;
        std::string marker;   // where the block starts: just before this text in the sample
        std::size_t shift;    // ... moved on by so many bytes
        std::string expected; // the four bytes once repaired ("": as they were)
    };
    const Case cases[] = {
        {"the delimiter's dashes", "--" + kBoundary + "\r\nContent-Type: application", 0, ""},
        {"the line end before the delimiter",
         "\r\n--" + kBoundary + "\r\nContent-Type: application", 1, ""},
        {"the line end after the delimiter and the name's start", "\r\nContent-Type: application",
         0, ""},
        {"the part header's first name", "Content-Type: application", 0, ""},
        {"the closing delimiter's dashes", "--\r\n\r\n", 0, ""},
        // Parameters of Content-Type and Content-Disposition.
        {"the separator and fold before a parameter", ";\r\n\tname=\"harbour.dat\"", 0, ""},
        {"the fold before boundary's first letter", "\r\n\tboundary=", 0, ""},
        {"a parameter name's end and its '='", "ary=\"" + kBoundary, 0, ""},
        // Values: a file name from the name the part's type gives, a known charset.
        {"a parameter value's opening quote", "\"harbour.dat\"\r\nContent-Transfer", 0, ""},
        {"'=', quote and a value character", "t=\"iso-8859-1\"", 0, ""},
        {"a file name's closing quote and line end", "t\"\r\n\r\n", 0, ""},
        // Values of fields that have few: the transfer encoding, the disposition, the type.
        {"the transfer encoding's first letters", "base64\r\nContent-Disposition", 0, ""},
        {"its colon, space and first letters", ": base64\r\nContent-Disposition", 0, ""},
        {"its last letters and the CR", "e64\r\nContent-Disposition", 0, ""},
        {"its last letter, the line end and the next name's", "4\r\nContent-Disposition", 0, ""},
        {"the disposition's last letters", "ment;\r\n\tfilename", 0, ""},
        {"the type's end and its semicolon", "am;\r\n\tname=", 0, ""},
        // The declared boundary, put back from the delimiter lines that use it.
        {"the boundary's characters", "Part_000_0005_01C329B8.21F3F540\"", 0, ""},
        {"the boundary's quote and first characters", "=\"" + kBoundary, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sample s;
        std::size_t at = 0;
        for (std::size_t pad = 0; pad < kBlock; ++pad) {
            s = BuildSample(0, 1500, pad);
            at = s.text.rfind(c.marker) + c.shift;
            if (at % kBlock == 0)
                break;
        }
        ASSERT_EQ(at % kBlock, 0u);
        const std::string out = Repair(s.text, {Word(0), Word(at)});
        EXPECT_EQ(out.substr(at, 4), c.expected.empty() ? s.text.substr(at, 4) : c.expected);
    }

    // The declaration lost with the block that held it: the delimiter lines still tell the
    // boundary, and the closing one comes back.
    Sample s;
    std::size_t closing = 0;
    bool placed = false;
    for (std::size_t pad = 0; pad < kBlock && !placed; ++pad) {
        s = BuildSample(pad, 1500, 150);
        closing = s.text.rfind("--" + kBoundary + "--");
        placed = closing % kBlock == 0;
    }
    ASSERT_TRUE(placed);
    const std::size_t declaration = s.text.find("boundary=");
    ASSERT_TRUE(declaration > kBlock && declaration + 60 < 2 * kBlock);
    const std::string out = Repair(s.text, {Word(0), Lost(kBlock), Word(closing)});
    EXPECT_EQ(out.substr(closing), s.text.substr(closing));
}

// A lost block that took the end of the attachment's part header and the first base64 lines:
// the header Outlook Express writes is put back, and the attachment decodes to its full length.
TEST(TextRepair, PartHeaderEndLostBeforeTheBase64)
{
    const std::string name = "\tname=\"harbour.dat\"\r\n";
    for (const std::string from : {"Content-Transfer-Encoding", "ment;", "\"\r\n\r\n"}) {
        SCOPED_TRACE(from);
        Sample s;
        std::size_t at = 0;
        for (std::size_t pad = 0; pad < 2 * kBlock; ++pad) {
            s = BuildSample(pad);
            const std::size_t cut = s.text.find(from, s.text.rfind(name)) + from.size() / 2;
            at = (cut + kBlock - 1) / kBlock * kBlock;
            if (at - cut < 8 && at < s.attachmentAt)
                break;
        }
        ASSERT_LT(at, s.attachmentAt);
        const std::vector<LostSpan> spans = {Word(0), Lost(at), Word(at + kBlock)};
        const std::string out = Repair(s.text, spans);
        EXPECT_EQ(out.substr(0, s.attachmentAt), s.text.substr(0, s.attachmentAt));
        ExpectAttachmentIntact(s, out, spans);
    }
}

// A lost block that took the delimiter line and the start of the attachment's part header: the
// header is given back from the rest of it (the file name) as Outlook Express writes it, so the
// attachment is a part again and decodes to its full length.
TEST(TextRepair, PartHeaderStartLostBeforeItsRest)
{
    const std::string disposition = "Content-Disposition: attachment;\r\n";
    for (const std::string until : {"Content-Disposition", "\tfilename"}) {
        SCOPED_TRACE(until);
        Sample s;
        std::size_t at = 0;
        for (std::size_t pad = 0; pad < 2 * kBlock; ++pad) {
            s = BuildSample(pad);
            const std::size_t lineStart = s.text.find(until, s.text.rfind(disposition) - 2);
            const std::size_t end = lineStart + 6; // the block ends a few bytes into that line
            if (end % kBlock == 0 && end - kBlock + 200 < s.text.rfind("\r\n--" + kBoundary + "\r\n", lineStart)) {
                at = end - kBlock;
                break;
            }
        }
        ASSERT_GT(at, 0u);
        const std::vector<LostSpan> spans = {Word(0), Lost(at), Word(at + kBlock)};
        const std::string out = Repair(s.text, spans);
        ExpectAttachmentIntact(s, out, spans);
        EXPECT_NE(out.find("\r\n--" + kBoundary + "\r\nContent-Type: application/octet-stream;\r\n\tname=\"harbour.dat\""),
                  std::string::npos) << out.substr(at, kBlock + 100);
    }
}

// What a piece is given in front: no padding, no line longer than a mail line; a subject saying
// what it is unless a field of its own does; the fields that survived whole as its header, the
// cut first line folded into the lost-start field; else, when its delimiter lines show a
// multipart body, that multipart (its kind from its parts, short boundaries too) with the text
// before the first delimiter as a part of its own.
TEST(TextRepair, PieceHeader)
{
    const Sample s = BuildSample();
    const std::size_t part = s.text.find("\r\n\r\nHi Peter") + 4;
    const std::string delimiter = "--" + kBoundary + "\r\n";
    const std::string alternative = "the plain text.\r\n\r\n--b1\r\nContent-Type: text/html;\r\n"
                                    "\tcharset=\"iso-8859-1\"\r\n\r\n<P>Hi</P>\r\n\r\n--b1--\r\n";
    const std::string nested = "end of text.\r\n--in\r\nContent-Type: text/html\r\n\r\n<P>x</P>\r\n--in--\r\n"
                               "\r\n--out\r\nContent-Type: image/gif; name=\"a.gif\"\r\n\r\nR0lG\r\n--out--\r\n";
    struct Case {
        const char* name;
        std::string piece;
        std::vector<std::string> holds; // lines the header holds
        std::string ends;               // the header's last bytes
        bool subject;                   // a subject of ours
    };
    const std::string lost = "X-Mendora-Lost: the start of this deleted message was overwritten by later mail";
    const Case cases[] = {
        {"plain text", "the photos from Saturday.\r\nAnna\r\n", {lost}, "\r\n\r\n", true},
        {"text, then a part", s.text.substr(part),
         {"Content-Type: multipart/mixed;\r\n\tboundary=\"" + kBoundary + "\""}, "\r\n\r\n" + delimiter + "\r\n",
         true},
        {"a part first", s.text.substr(s.text.find(delimiter, part)),
         {"Content-Type: multipart/mixed;\r\n\tboundary=\"" + kBoundary + "\""}, lost + "\r\n\r\n", true},
        {"one delimiter of a short boundary and the closing one", alternative,
         {"Content-Type: multipart/alternative;\r\n\tboundary=\"b1\""}, "\r\n\r\n--b1\r\n\r\n", true},
        {"mixed around alternative", nested, {"Content-Type: multipart/mixed;\r\n\tboundary=\"out\""},
         "--out\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"in\"\r\n\r\n", true},
        {"inside the header, cut in a line", s.text.substr(s.text.find("net>\r\nTo:")), {}, lost + "\r\n\t",
         false},
        {"inside the header, at a continuation", s.text.substr(s.text.find("\tTue, 3 Jun")), {},
         lost + "\r\n", false},
        {"inside the header, after the subject", s.text.substr(s.text.find("e harbour\r\nDate:")), {},
         lost + "\r\n\t", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string header = PieceHeader(c.piece);
        EXPECT_EQ(header.find("Subject: Piece of a deleted message\r\n") == 0, c.subject);
        EXPECT_NE(header.find(lost), std::string::npos);
        EXPECT_EQ(header.find("  "), std::string::npos);
        for (const std::string& line : c.holds)
            EXPECT_NE(header.find(line + "\r\n"), std::string::npos) << line;
        ASSERT_GE(header.size(), c.ends.size());
        EXPECT_EQ(header.substr(header.size() - c.ends.size()), c.ends);
        for (std::size_t at = 0, end = 0; at < header.size(); at = end + 2) {
            end = std::min(header.find("\r\n", at), header.size());
            EXPECT_LE(end - at, 998u);
        }
    }
    // A piece of a message in use says so.
    EXPECT_EQ(PieceHeader("text\r\n", PieceOf::MessageInUse),
              "Subject: Piece of a message\r\nX-Mendora-Lost: the start of this message is not in the file\r\n\r\n");
}

// --- the end of the message

TEST(TextRepair, FinalPointerWordEndsTheMessage)
{
    const std::string head = kHeader + "This is a multi-part message in MIME format.\r\n\r\n--" +
                             kBoundary + "\r\nContent-Type: text/plain\r\n\r\nHi\r\n";
    struct Case {
        const char* name;
        std::string end;      // the text before the final pointer word
        std::size_t length;   // the pointer word's length
        std::string expected; // what the repair puts there
    };
    const Case cases[] = {
        {"closing boundary without its dashes", "\r\n--" + kBoundary, 4, "--\r\n"},
        {"with one dash", "\r\n--" + kBoundary + "-", 4, "-\r\n"},
        {"with both dashes", "\r\n--" + kBoundary + "--", 2, "\r\n"},
        {"with its CR", "\r\n--" + kBoundary + "--\r", 3, "\n"},
        {"a line left open", "\r\nAnna", 4, "\r\n"},
        {"a line with its CR", "\r\nAnna\r", 1, "\n"},
        {"a finished line", "\r\nAnna\r\n", 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = head + c.end;
        const std::size_t at = text.size();
        text += std::string(c.length, 'x');
        const std::string out = Repair(text, {Word(0), Word(at, c.length)});
        EXPECT_EQ(out.substr(at), c.expected);
    }
}

// --- a whole deleted message

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Every block start of the message a pointer word and one block lost in the attachment, for
// layouts that put the block starts everywhere in turn: the message still parses the same way.
TEST(TextRepair, WholeDeletedMessage)
{
    for (std::size_t pad = 0; pad < kBlock; pad += 23) {
        SCOPED_TRACE(pad);
        const Sample s = BuildSample(pad, 4000);
        std::vector<LostSpan> spans;
        const std::size_t lost = (s.attachmentAt / kBlock + 3) * kBlock;
        for (std::size_t b = 0; b < s.text.size(); b += kBlock) {
            if (b == lost)
                spans.push_back(Lost(b));
            else
                spans.push_back(Word(b, std::min<std::size_t>(4, s.text.size() - b)));
        }
        const std::string out = Repair(s.text, spans);
        EXPECT_EQ(out.substr(0, 9), "Received:");
        ExpectAttachmentIntact(s, out, spans);
        // The boundary, its delimiter lines and the fields that give the parts their types.
        EXPECT_EQ(Count(out, "boundary=\"" + kBoundary + "\""), 1u);
        EXPECT_EQ(Count(out, "\r\n--" + kBoundary + "\r\n"), 2u);
        EXPECT_EQ(Count(out, "\r\n--" + kBoundary + "--\r\n"), 1u);
        for (const char* field : {"\r\nContent-Type: ", "\r\nContent-Transfer-Encoding: ",
                                  "\r\nContent-Disposition: ", "; name=", "\tname=", "\tfilename="})
            EXPECT_EQ(Count(out, field), Count(s.text, field)) << field;

        // The same message without its first block.
        const std::string piece = s.text.substr(kBlock);
        std::vector<LostSpan> pieceSpans;
        for (const LostSpan& sp : spans) {
            if (sp.at >= kBlock)
                pieceSpans.push_back({sp.kind, sp.at - kBlock, sp.length});
        }
        Sample shifted = s;
        shifted.text = piece;
        shifted.attachmentAt -= kBlock;
        shifted.attachmentEnd -= kBlock;
        ExpectAttachmentIntact(shifted, Repair(piece, pieceSpans, true), pieceSpans);
    }
}

TEST(TextRepair, PieceBeginningInTheHeaderOrTheBody)
{
    const std::string header = kHeader.substr(kHeader.find("Subject:"));
    struct Case {
        const char* name;
        std::string text;
        std::string expected; // its first four bytes once repaired
    };
    const Case cases[] = {
        {"header lines up to a blank line",
         "????ect: Photos\r\n" + header.substr(header.find("Date:")) + "Hello\r\n", "Subj"},
        {"a value's end, then header lines", "????.net>\r\n" + header + "Hello\r\n", "[??]"},
        {"body text", "????, they look right to me.\r\nNote: the rest\r\n\r\nAnna\r\n", "[??]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Repair(c.text, {Word(0)}, true);
        EXPECT_EQ(out.substr(0, 4), c.expected);
    }
}

} // namespace
} // namespace mendora
