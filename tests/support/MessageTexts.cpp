/*
 * Generates mail texts with CR LF line ends from a caller's std::mt19937, so that one seed fixes
 * every byte. Helpers draw words, wrap sentences into lines, produce random base64 and format UTC
 * dates. The public generators build a header from them, then choose a body layout by a draw in
 * 0..99. Each draw shifts all later ones, so the order of rng() calls in every function is part of
 * its output: adding, moving or skipping a draw changes every text that follows for the same seed.
 */
#include "MessageTexts.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace mendora::test {

namespace {

const char* const kFirstNames[] = {"Anna", "Ben", "Clara", "David", "Eva", "Farid", "Greta",
                                   "Hugo", "Ines", "Jonas", "Kira", "Luis", "Mia", "Nils"};
const char* const kLastNames[] = {"Berg", "Costa", "Dahl", "Engel", "Fischer", "Garcia",
                                  "Hansen", "Ivanova", "Jensen", "Keller", "Lindqvist", "Moreau"};
const char* const kWords[] = {"meeting", "report", "invoice", "budget", "draft", "schedule",
                              "holiday", "project", "review", "minutes", "photos", "travel",
                              "contract", "update", "question", "agenda", "summary", "offer"};

// Takes exactly one draw per call; n must not be zero.
std::string Pick(std::mt19937& rng, const char* const* list, std::size_t n)
{
    return list[rng() % n];
}

// Takes one draw per word and raises the first letter, e.g. "Budget review."; zero words give just
// ".".
std::string Sentence(std::mt19937& rng, unsigned words)
{
    std::string s;
    for (unsigned i = 0; i < words; ++i) {
        if (i)
            s += ' ';
        s += Pick(rng, kWords, std::size(kWords));
    }
    if (!s.empty())
        s[0] = static_cast<char>(std::toupper(s[0]));
    return s + ".";
}

// A line is ended before the sentence that would take it past 72 characters, so a sentence longer
// than that stays whole on its own line. The loop measures only finished lines, so the result is
// at least bytes long, plus the still open line.
std::string Paragraphs(std::mt19937& rng, std::size_t bytes)
{
    std::string body;
    std::string line;
    while (body.size() < bytes) {
        std::string s = Sentence(rng, 4 + rng() % 8);
        if (line.size() + s.size() + 1 > 72) {
            body += line + "\r\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + s;
    }
    return body + line + "\r\n";
}

// Random base64 characters, as many as encoding rawBytes would give, with no '=' padding: rawBytes
// 800 gives 802 / 3 * 4 = 1068 characters, with a CR LF after every 76th and one at the end.
std::string Base64(std::mt19937& rng, std::size_t rawBytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t chars = (rawBytes + 2) / 3 * 4;
    for (std::size_t i = 0; i < chars; ++i) {
        out += alphabet[rng() % 64];
        if (i % 76 == 75)
            out += "\r\n";
    }
    return out + "\r\n";
}

std::string Rfc822Date(std::uint64_t t)
{
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
#ifdef _WIN32
    // Breaks the time into UTC fields with the reentrant call each platform offers, which keeps
    // the fixed +0000 zone below correct; t 0 gives "Thu, 1 Jan 1970 00:00:00 +0000", with no
    // leading zero on the day.
    gmtime_s(&tm, &tt);
#else
    gmtime_r(&tt, &tm);
#endif
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d +0000", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

} // namespace

std::string MakeMessageText(std::mt19937& rng, unsigned index)
{
    return MakeMessageText(rng, index, FirstHeaderLine::Received);
}

std::string MakeMessageText(std::mt19937& rng, unsigned index, FirstHeaderLine first)
{
    const std::string fromFirst = Pick(rng, kFirstNames, std::size(kFirstNames));
    const std::string fromLast = Pick(rng, kLastNames, std::size(kLastNames));
    const std::string toFirst = Pick(rng, kFirstNames, std::size(kFirstNames));
    const std::string toLast = Pick(rng, kLastNames, std::size(kLastNames));
    // Each index adds 3571 seconds and the draw adds at most 599, so the time ranges of
    // consecutive indexes never overlap and times rise with the index.
    const std::uint64_t when = 1072915200ull + 3571ull * index + rng() % 600;
    const std::string subject = Sentence(rng, 2 + rng() % 4);
    // Drawn whatever the first line, so that the rest of the text does not depend on it.
    const std::string received = "Received: from mail.example.net ([192.0.2." +
                                 std::to_string(1 + rng() % 250) + "]) by mx.example.org; " +
                                 Rfc822Date(when + 5) + "\r\n";
    const std::string fromAddress = fromFirst + "." + fromLast + "@example.net";
    std::string h;
    if (first == FirstHeaderLine::ReturnPath)
        h += "Return-Path: <" + fromAddress + ">\r\n";
    // Both Received and ReturnPath keep the Received line, with ReturnPath putting its own line
    // first; only From drops it.
    if (first != FirstHeaderLine::From)
        h += received;
    h += "From: \"" + fromFirst + " " + fromLast + "\" <" + fromAddress + ">\r\n";
    h += "To: \"" + toFirst + " " + toLast + "\" <" + toFirst + "@example.org>\r\n";
    // The sentence loses its final period and gains the index, e.g. "Budget review #7", so
    // subjects differ between indexes.
    h += "Subject: " + subject.substr(0, subject.size() - 1) + " #" + std::to_string(index) + "\r\n";
    h += "Date: " + Rfc822Date(when) + "\r\n";
    h += "Message-ID: <" + std::to_string(index) + "." + std::to_string(rng() % 100000) +
         "@example.net>\r\n";
    h += "MIME-Version: 1.0\r\n";
    h += "X-Mailer: Microsoft Outlook Express 6.00.2900.2180\r\n";

    // The draw chooses plain text for 0..59 (60 %), multipart/alternative for 60..84 (25 %) and
    // multipart/mixed with an attachment for 85..99 (15 %).
    const unsigned kind = rng() % 100;
    if (kind < 60) {
        h += "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n";
        h += "Content-Transfer-Encoding: 7bit\r\n\r\n";
        return h + Paragraphs(rng, 400 + rng() % 2100);
    }
    // Index 7 gives "----=_NextPart_000_1007", so each message in a mix has its own boundary.
    const std::string boundary = "----=_NextPart_000_" + std::to_string(1000 + index);
    // Drawn only for the multipart layouts; the text and HTML parts share it.
    const std::string text = Paragraphs(rng, 300 + rng() % 1500);
    if (kind < 85) {
        h += "Content-Type: multipart/alternative;\r\n\tboundary=\"" + boundary + "\"\r\n\r\n";
        h += "This is a multi-part message in MIME format.\r\n\r\n";
        h += "--" + boundary + "\r\nContent-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
             "Content-Transfer-Encoding: 7bit\r\n\r\n" + text + "\r\n";
        h += "--" + boundary + "\r\nContent-Type: text/html;\r\n\tcharset=\"iso-8859-1\"\r\n"
             "Content-Transfer-Encoding: 7bit\r\n\r\n<HTML><BODY><P>" + text +
             "</P></BODY></HTML>\r\n";
        return h + "--" + boundary + "--\r\n";
    }
    h += "Content-Type: multipart/mixed;\r\n\tboundary=\"" + boundary + "\"\r\n\r\n";
    h += "This is a multi-part message in MIME format.\r\n\r\n";
    h += "--" + boundary + "\r\nContent-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
         "Content-Transfer-Encoding: 7bit\r\n\r\n" + text + "\r\n";
    const std::string file = Pick(rng, kWords, std::size(kWords)) + std::to_string(index) + ".pdf";
    // Most attachments are a few kilobytes; one in twenty is a larger document whose chain
    // runs to dozens of blocks.
    const std::size_t raw = rng() % 20 == 0 ? 16000 + rng() % 20000 : 800 + rng() % 2600;
    h += "--" + boundary + "\r\nContent-Type: application/pdf;\r\n\tname=\"" + file +
         "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n"
         "\tfilename=\"" + file + "\"\r\n\r\n" + Base64(rng, raw) + "\r\n";
    return h + "--" + boundary + "--\r\n";
}

// ---------------------------------------------------------------------------------------------
// Mail as Outlook Express 6 wrote it

namespace {

// Names with letters beyond ASCII, as a display name in an encoded word and as an address.
struct Person {
    // The display name as an RFC 2047 encoded word; address holds only the local part, and the
    // caller supplies the domain.
    const char* encoded;
    const char* address;
};
const Person kPeople[] = {
    {"=?iso-8859-1?Q?J=FCrgen_M=FCller?=", "juergen.mueller"},
    {"=?iso-8859-1?Q?S=F8ren_=D8stergaard?=", "soeren"},
    {"=?iso-8859-1?Q?Zo=EB_Br=F6nte?=", "zoe.bronte"},
    {"=?iso-8859-1?Q?Ren=E9e_Dupr=E9?=", "renee"},
    {"=?iso-8859-1?Q?Bj=F6rn_Str=F6m?=", "bjoern.stroem"},
};
// Words of German mail, in ISO-8859-1.
const char* const kLatinWords[] = {"Stra\xDF" "e", "Gr\xFC\xDF" "e", "B\xFC" "cher", "K\xF6" "ln",
                                   "sch\xF6n", "Gr\xF6\xDF" "e", "M\xFC" "nchen", "\xC4nderung"};

// Uppercase hex, zero-padded to digits but never cut: Hex(0xFC, 2) is "FC", Hex(0x123, 2) is
// "123".
std::string Hex(std::uint32_t v, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

// A person as a From or To field shows them: "Name" <address> with an encoded name now and then.
std::string Mailbox(std::mt19937& rng, const char* domain)
{
    // One call in three takes a person from kPeople (two draws); the rest take a first and last
    // name (three draws). The number of draws therefore depends on the branch taken.
    if (rng() % 3 == 0) {
        const Person& p = kPeople[rng() % std::size(kPeople)];
        // Appended: GCC 12 at -O3 warns falsely about the operator+ of a literal and a string.
        std::string out = "\"";
        return out.append(p.encoded).append("\" <").append(p.address).append("@").append(domain).append(">");
    }
    const std::string first = Pick(rng, kFirstNames, std::size(kFirstNames));
    const std::string last = Pick(rng, kLastNames, std::size(kLastNames));
    return "\"" + first + " " + last + "\" <" + first + "." + last + "@" + domain + ">";
}

// Sentences with Latin-1 words among them, as lines of at most 72 characters.
std::string LatinParagraphs(std::mt19937& rng, std::size_t bytes)
{
    std::string body;
    std::string line;
    while (body.size() < bytes) {
        std::string s = Sentence(rng, 4 + rng() % 8);
        // Half of the sentences get one Latin-1 word in front, which QuotedPrintable later writes
        // as =XX escapes.
        if (rng() % 2 == 0)
            s.insert(0, std::string(kLatinWords[rng() % std::size(kLatinWords)]) + " ");
        if (line.size() + s.size() + 1 > 72) {
            // This trailing space before CR LF is what QuotedPrintable writes as =20.
            body += line + (rng() % 4 == 0 ? " \r\n" : "\r\n"); // now and then a space at the end
            line.clear();
        }
        line += (line.empty() ? "" : " ") + s;
    }
    return body + line + "\r\n";
}

// Quoted-printable as Outlook Express writes it: 8-bit bytes and '=' as =XX, a blank at a line's
// end as =20, lines of at most 76 characters with soft breaks.
std::string QuotedPrintable(std::string_view text)
{
    std::string out;
    std::size_t column = 0;
    // The line is broken with "=" and CR LF before any piece that would take the column past 75,
    // so a line with its soft-break '=' stays within 76 characters and a three-character escape is
    // never split.
    const auto put = [&](const std::string& piece) {
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A CR LF pair in the text is a hard line end: it is copied as it is and the column starts
        // again at zero.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            column = 0;
            ++i;
            continue;
        }
        // A space counts as trailing only when a CR comes right after it.
        const bool lineEnd = i + 1 < text.size() && text[i + 1] == '\r';
        // 0xFC becomes "=FC" and '=' becomes "=3D"; other bytes are copied as single characters.
        if (c >= 0x80 || c == '=' || (c == ' ' && lineEnd))
            put(std::string("=").append(Hex(c, 2)));
        else
            put(std::string(1, static_cast<char>(c)));
    }
    return out;
}

// Wraps each CR LF line of the text in its own DIV and FONT element. A text ending in CR LF gives
// no empty last DIV, because at then lands exactly on the end.
std::string Html(std::string_view text, const std::string& image)
{
    std::string html = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n"
                       "<HTML><HEAD>\r\n<META http-equiv=Content-Type content=\"text/html; "
                       "charset=iso-8859-1\">\r\n<META content=\"MSHTML 6.00.2900.2180\" name=GENERATOR>\r\n"
                       "<STYLE></STYLE>\r\n</HEAD>\r\n<BODY bgColor=#ffffff>\r\n";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        html += "<DIV><FONT face=Arial size=2>" + std::string(text.substr(at, end - at)) + "</FONT></DIV>\r\n";
        at = end + 2;
    }
    // The cid: URL matches the Content-ID that the related layout gives the picture part.
    if (!image.empty())
        html += "<DIV><IMG src=\"cid:" + image + "\"></DIV>\r\n";
    return html + "</BODY></HTML>\r\n";
}

std::string PartHeader(const std::string& type, const std::string& encoding)
{
    return "Content-Type: " + type + ";\r\n\tcharset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: " + encoding +
           "\r\n\r\n";
}

// The text and HTML alternatives, the HTML showing image when given.
std::string Alternative(const std::string& boundary, std::string_view text, const std::string& image)
{
    // Each delimiter, the first included, follows a CR LF. Both parts are quoted-printable, with
    // the HTML part built from the same text.
    std::string body = "\r\n--" + boundary + "\r\n" + PartHeader("text/plain", "quoted-printable") +
                       QuotedPrintable(text) + "\r\n--" + boundary + "\r\n" +
                       PartHeader("text/html", "quoted-printable") + QuotedPrintable(Html(text, image)) +
                       "\r\n--" + boundary + "--\r\n";
    return body;
}

std::string NextPart(unsigned level, std::uint32_t id)
{
    // Level 0 marks the outer boundary and 1 the inner one. The low 16 bits of id are written as
    // four hex digits and the whole id as eight: id 0x12345678 at level 0 gives
    // "----=_NextPart_000_5678_01C3D4A7.12345678".
    return "----=_NextPart_00" + std::to_string(level) + "_" + Hex(id & 0xFFFF, 4) + "_01C3D4A7." + Hex(id, 8);
}

} // namespace

std::string MakeOutlookExpress6Text(std::mt19937& rng, unsigned index)
{
    // Uses the same spacing per index as MakeMessageText, so times rise with the index.
    const std::uint64_t when = 1072915200ull + 3571ull * index + rng() % 600;
    const std::string sender = Mailbox(rng, "example.net");
    const std::string host = "192.0.2." + std::to_string(1 + rng() % 250);
    // One draw feeds the Message-ID, the Received ids, both boundaries and the image name, which
    // ties the parts of one message together.
    const std::uint32_t stamp = static_cast<std::uint32_t>(rng());
    const std::string messageId = "<" + Hex(index, 6) + "01c3d4a7$" + Hex(stamp, 8) + "$0200a8c0@example.net>";

    std::string h;
    // Half the messages open with Return-Path; the others open with the first Received line.
    if (rng() % 2 == 0)
        h += "Return-Path: <sender" + std::to_string(index) + "@example.net>\r\n";
    h += "Received: from mail.example.net ([" + host + "])\r\n\tby mx.example.org with Microsoft SMTPSVC(6.0.3790.1830);\r\n\t " +
         Rfc822Date(when + 7) + "\r\n";
    h += "Received: from pc" + std::to_string(rng() % 100) + " ([10.0.0." + std::to_string(1 + rng() % 250) +
         "]) by mail.example.net\r\n\t(8.12.10/8.12.10) with SMTP id i0" + Hex(stamp ^ index, 8) +
         "\r\n\tfor <mailbox@example.org>; " + Rfc822Date(when + 5) + "\r\n";
    if (rng() % 3 == 0)
        h += "Received: from localhost (localhost [127.0.0.1])\r\n\tby mail.example.net (Postfix) with ESMTP id " +
             Hex(stamp, 8) + ";\r\n\t" + Rfc822Date(when + 3) + "\r\n";
    h += "Message-ID: " + messageId + "\r\n";
    h += "From: " + sender + "\r\n";
    std::string to = Mailbox(rng, "example.org");
    // Adds zero to two more recipients, each on a folded line, for one to three in all.
    for (unsigned more = rng() % 3; more > 0; --more)
        to += ",\r\n\t" + Mailbox(rng, "example.org");
    h += "To: " + to + "\r\n";
    if (rng() % 4 == 0)
        h += "Cc: " + Mailbox(rng, "example.com") + "\r\n";
    const std::string subject = Sentence(rng, 2 + rng() % 4);
    // One subject in three is an encoded word with one of two Latin-1 prefixes; the rest are
    // plain, as in MakeMessageText.
    if (rng() % 3 == 0)
        h += "Subject: =?iso-8859-1?Q?" + std::string(rng() % 2 ? "Gr=FC=DFe_" : "Re:_=C4nderung_") +
             subject.substr(0, subject.size() - 1) + "_#" + std::to_string(index) + "?=\r\n";
    else
        h += "Subject: " + subject.substr(0, subject.size() - 1) + " #" + std::to_string(index) + "\r\n";
    h += "Date: " + Rfc822Date(when) + "\r\n";
    h += "MIME-Version: 1.0\r\n";
    // These lines come after the top-level Content-Type and end with the blank line that closes
    // the header, so each body layout below starts right after trailer.
    const std::string trailer = "X-Priority: 3\r\nX-MSMail-Priority: Normal\r\n"
                                "X-Mailer: Microsoft Outlook Express 6.00.2900.2180\r\n"
                                "X-MimeOLE: Produced By Microsoft MimeOLE V6.00.2900.2180\r\n\r\n";
    // Drawn before the layout is chosen, so every layout carries 300 to 2099 bytes of text.
    const std::string text = LatinParagraphs(rng, 300 + rng() % 1800);
    const std::string preamble = "This is a multi-part message in MIME format.\r\n";
    const std::string outer = NextPart(0, stamp);
    // stamp + 1 makes the inner boundary differ from the outer one.
    const std::string inner = NextPart(1, stamp + 1);

    // The draw chooses plain quoted-printable text for 0..34, alternatives for 35..64, a related
    // page with a picture for 65..79 and mixed with attachments for 80..99.
    const unsigned kind = rng() % 100;
    if (kind < 35)
        return h + "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable\r\n" +
               trailer + QuotedPrintable(text);
    if (kind < 65)
        return h + "Content-Type: multipart/alternative;\r\n\tboundary=\"" + outer + "\"\r\n" + trailer + preamble +
               Alternative(outer, text, "");
    if (kind < 80) {
        // A page with an inline picture.
        const std::string image = Hex(stamp + 2, 8) + "$" + Hex(index, 8) + "$0200a8c0@example.net";
        std::string body = h + "Content-Type: multipart/related;\r\n\ttype=\"multipart/alternative\";\r\n\tboundary=\"" +
                           outer + "\"\r\n" + trailer + preamble + "\r\n--" + outer +
                           "\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"" + inner + "\"\r\n" +
                           Alternative(inner, text, image);
        body += "\r\n--" + outer + "\r\nContent-Type: image/jpeg;\r\n\tname=\"image" + std::to_string(index) +
                ".jpg\"\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <" + image + ">\r\n\r\n" +
                Base64(rng, 1000 + rng() % 4000);
        return body + "\r\n--" + outer + "--\r\n";
    }
    // Text and HTML with files attached.
    std::string body = h + "Content-Type: multipart/mixed;\r\n\tboundary=\"" + outer + "\"\r\n" + trailer +
                       preamble + "\r\n--" + outer + "\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"" +
                       inner + "\"\r\n" + Alternative(inner, text, "");
    // One or two attachments, each of a type taken from kKinds along with its file extension.
    for (unsigned files = 1 + rng() % 2; files > 0; --files) {
        static const char* const kKinds[][2] = {{"application/pdf", ".pdf"}, {"application/msword", ".doc"},
                                                {"image/jpeg", ".jpg"}, {"application/octet-stream", ".bin"}};
        const auto& k = kKinds[rng() % std::size(kKinds)];
        const std::string file = Pick(rng, kWords, std::size(kWords)) + std::to_string(index) + k[1];
        // One attachment in ten is 12000 to 27999 raw bytes; the rest are 600 to 3599.
        const std::size_t raw = rng() % 10 == 0 ? 12000 + rng() % 16000 : 600 + rng() % 3000;
        body += "\r\n--" + outer + "\r\nContent-Type: " + k[0] + ";\r\n\tname=\"" + file +
                "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n\tfilename=\"" +
                file + "\"\r\n\r\n" + Base64(rng, raw);
    }
    return body + "\r\n--" + outer + "--\r\n";
}

} // namespace mendora::test
