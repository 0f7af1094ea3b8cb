#include "dbx/repair/Vocabulary.h"

#include <algorithm>

namespace mendora::repair {

namespace {

// The shape of each name is what the repair checks a value against when none of the name's letters
// survived, so a Date name wins only where LooksLikeDate passes on what follows.
constexpr HeaderName kHeaderNameTable[] = {
    {"Received", EShape::Free},
    {"Return-Path", EShape::Address},
    {"From", EShape::Address},
    {"To", EShape::Address},
    {"Cc", EShape::Address},
    {"Bcc", EShape::Address},
    {"Date", EShape::Date},
    {"Subject", EShape::Free},
    {"Message-ID", EShape::Free},
    {"Reply-To", EShape::Address},
    {"Sender", EShape::Address},
    {"In-Reply-To", EShape::Free},
    {"References", EShape::Free},
    {"MIME-Version", EShape::Free},
    {"Content-Type", EShape::Free},
    {"Content-Transfer-Encoding", EShape::Free},
    {"Content-Disposition", EShape::Free},
    {"Content-ID", EShape::Free},
    {"Content-Location", EShape::Free},
    {"Content-Description", EShape::Free},
    {"Content-Language", EShape::Free},
    {"Content-Base", EShape::Free},
    {"Content-Class", EShape::Free},
    {"Content-Length", EShape::Free},
    {"Content-MD5", EShape::Free},
    {"X-Mailer", EShape::Free},
    {"X-Priority", EShape::Free},
    {"X-MSMail-Priority", EShape::Free},
    {"X-MimeOLE", EShape::Free},
    {"X-Originating-IP", EShape::Free},
    {"X-Originating-Email", EShape::Free},
    {"X-OriginalArrivalTime", EShape::Free},
    {"X-Sender", EShape::Free},
    {"X-UIDL", EShape::Free},
    {"X-Unsent", EShape::Free},
    {"X-Newsreader", EShape::Free},
    {"X-Face", EShape::Free},
    {"X-Accept-Language", EShape::Free},
    {"Accept-Language", EShape::Free},
    {"Delivered-To", EShape::Address},
    {"X-Original-To", EShape::Address},
    {"Envelope-To", EShape::Address},
    {"X-Envelope-From", EShape::Free},
    {"X-Envelope-To", EShape::Free},
    {"Errors-To", EShape::Address},
    {"Return-Receipt-To", EShape::Address},
    {"Disposition-Notification-To", EShape::Address},
    {"Thread-Topic", EShape::Free},
    {"Thread-Index", EShape::Free},
    {"Importance", EShape::Free},
    {"Priority", EShape::Free},
    {"Sensitivity", EShape::Free},
    {"Organization", EShape::Free},
    {"Keywords", EShape::Free},
    {"Comments", EShape::Free},
    {"X-Spam-Status", EShape::Free},
    {"X-Spam-Score", EShape::Free},
    {"X-Spam-Level", EShape::Free},
    {"X-Spam-Flag", EShape::Free},
    {"X-Spam-Checker-Version", EShape::Free},
    {"X-Virus-Scanned", EShape::Free},
    {"X-Virus-Status", EShape::Free},
    {"DKIM-Signature", EShape::Free},
    {"DomainKey-Signature", EShape::Free},
    {"Authentication-Results", EShape::Free},
    {"Received-SPF", EShape::Free},
    {"ARC-Seal", EShape::Free},
    {"ARC-Message-Signature", EShape::Free},
    {"ARC-Authentication-Results", EShape::Free},
    {"List-Id", EShape::Free},
    {"List-Unsubscribe", EShape::Free},
    {"List-Subscribe", EShape::Free},
    {"List-Post", EShape::Free},
    {"List-Help", EShape::Free},
    {"List-Archive", EShape::Free},
    {"List-Owner", EShape::Free},
    {"Mailing-List", EShape::Free},
    {"Precedence", EShape::Free},
    {"User-Agent", EShape::Free},
    {"Newsgroups", EShape::Free},
    {"Path", EShape::NewsPath},
    {"Xref", EShape::NewsXref},
    {"Lines", EShape::Free},
    {"Followup-To", EShape::Free},
    {"NNTP-Posting-Host", EShape::Free},
    {"NNTP-Posting-Date", EShape::Free},
    {"X-Trace", EShape::Free},
    {"X-Complaints-To", EShape::Free},
    {"Approved", EShape::Free},
    {"Distribution", EShape::Free},
    {"Expires", EShape::Free},
    {"Summary", EShape::Free},
    {"Resent-From", EShape::Address},
    {"Resent-To", EShape::Address},
    {"Resent-Cc", EShape::Address},
    {"Resent-Date", EShape::Date},
    {"Resent-Message-ID", EShape::Free},
    {"Resent-Sender", EShape::Address},
    {"Mail-Followup-To", EShape::Address},
    {"Mail-Reply-To", EShape::Address},
    {"X-MS-Has-Attach", EShape::Free},
    {"X-MS-TNEF-Correlator", EShape::Free},
    {"Status", EShape::Free},
    {"X-Status", EShape::Free},
    {"X-Keywords", EShape::Free},
    {"X-Account-Key", EShape::Free},
    {"X-Mozilla-Status", EShape::Free},
    {"X-Mozilla-Status2", EShape::Free},
};

// Lower case, as MIME writes parameter names; they are for Content-Type and Content-Disposition
// values, the fields IsParamField names.
constexpr std::string_view kParamNameTable[] = {
    "boundary",
    "charset",
    "name",
    "filename",
    "format",
    "delsp",
    "type",
    "reply-type",
    "size",
    "creation-date",
    "modification-date",
    "read-date",
    "micalg",
    "protocol",
    "report-type",
    "method",
    "start",
    "id",
    "differences",
    "access-type",
};

// Not constexpr because each entry holds an initializer_list. The field keys are lower case, while
// the values keep the case mail writes them in (Normal, High, Low).
const FieldValues kFieldValueTable[] = {
    {"content-transfer-encoding",
     {"7bit", "8bit", "base64", "quoted-printable", "binary", "x-uuencode"}},
    {"content-disposition", {"attachment", "inline"}},
    {"mime-version", {"1.0"}},
    {"content-type",
     {"text/plain", "text/html", "text/enriched", "text/calendar", "text/x-vcard",
      "multipart/mixed", "multipart/alternative", "multipart/related", "multipart/signed",
      "multipart/report", "message/rfc822", "message/delivery-status",
      "application/octet-stream", "application/pdf", "application/msword",
      "application/vnd.ms-excel", "application/vnd.ms-powerpoint", "application/zip",
      "application/x-zip-compressed", "application/ms-tnef", "image/jpeg", "image/pjpeg",
      "image/gif", "image/png", "image/bmp", "image/tiff", "audio/wav", "audio/mpeg",
      "video/mpeg"}},
    {"x-msmail-priority", {"Normal", "High", "Low"}},
    {"importance", {"Normal", "High", "Low"}},
};
constexpr std::string_view kCharsetTable[] = {
    "iso-8859-1",   "iso-8859-2",   "iso-8859-15",  "us-ascii",    "utf-8",
    "utf-7",        "windows-1250", "windows-1251", "windows-1252", "koi8-r",
    "big5",         "gb2312",       "shift_jis",    "iso-2022-jp", "euc-kr",
};

} // namespace

// The spans give other files the tables without their sizes being fixed in the header.
const std::span<const HeaderName> kHeaderNames(kHeaderNameTable);
const std::span<const std::string_view> kParamNames(kParamNameTable);
const std::span<const FieldValues> kFieldValues(kFieldValueTable);
const std::span<const std::string_view> kCharsets(kCharsetTable);


// Only ASCII letters are folded, so bytes of 0x80 and above must match exactly; views of different
// lengths never compare equal.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

// Returns a copy, so the result outlives a view it was made from.
std::string LowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

// The stand-in for n unknown bytes: short, bracketed where there is room, and never text.
std::string Placeholder(std::size_t n)
{
    switch (n) {
    case 0:
        return {};
    case 1:
        return "?";
    case 2:
        return "??";
    case 3:
        return "[?]";
    case 4:
        return "[??]";
    default:
        return std::string("[").append(n - 2, '?').append("]");
    }
}

// For n = 512 the text reads "[512 bytes of this deleted message are lost here: later mail
// overwrote them]"; its length depends on the digits of n, not on n itself.
std::string LostNotice(std::size_t n)
{
    return std::string("[")
        .append(std::to_string(n))
        .append(" bytes of this deleted message are lost here: later mail overwrote them]");
}

// For n = 512 this gives "[512 bytes lost]", 16 characters.
std::string ShortLostNotice(std::size_t n)
{
    return std::string("[").append(std::to_string(n)).append(" bytes lost]");
}


// A linear scan with case-blind comparison, so "content-type" and "CONTENT-TYPE" both match.
bool IsKnownFieldName(std::string_view name)
{
    return std::any_of(std::begin(kHeaderNames), std::end(kHeaderNames),
                       [&](const HeaderName& h) { return EqualNoCase(h.name, name); });
}

// True when some known field name ends with tail.
bool IsKnownFieldNameTail(std::string_view tail)
{
    // An empty tail would be the end of every name, so it is refused.
    if (tail.empty())
        return false;
    // Compares the last tail.size() letters of each name: "ject" matches Subject and "-ID" matches
    // Message-ID.
    for (const HeaderName& h : kHeaderNames) {
        if (h.name.size() >= tail.size() &&
            EqualNoCase(h.name.substr(h.name.size() - tail.size()), tail))
            return true;
    }
    return false;
}

// The name of a header line ("Name: value"), or empty when the line is not one.
std::string_view FieldNameOf(std::string_view line)
{
    const std::size_t colon = line.find(':');
    // A colon at position 0 leaves no name, so ": value" is not a field.
    if (colon == kNpos || colon == 0)
        return {};
    const std::string_view name = line.substr(0, colon);
    // A name holding a blank fails the test, so "Dear John: hello" and "Subject : x" are not
    // fields. The result is a view into line and lives only as long as the line's bytes.
    return std::all_of(name.begin(), name.end(), IsFieldNameChar) ? name : std::string_view{};
}

// A line that can stand in a header block: a field or the folded continuation of one.
bool IsHeaderLikeLine(std::string_view line)
{
    // A line beginning with a space or tab is taken as a folded continuation, whatever follows.
    return (!line.empty() && IsBlank(line[0])) || !FieldNameOf(line).empty();
}

namespace {

bool AngleAddressAt(std::string_view v, std::size_t i)
{
    if (i >= v.size() || v[i] != '<')
        return false;
    const std::size_t close = v.find('>', i);
    if (close == kNpos)
        return false;
    const std::string_view inner = v.substr(i + 1, close - i - 1);
    const std::size_t at = inner.find('@');
    if (at == kNpos || at == 0 || at + 1 >= inner.size())
        return false;
    return std::none_of(inner.begin(), inner.end(),
                        [](char c) { return IsBlank(c) || c == '<' || c == '"'; });
}

} // namespace

// "Display Name" <local@domain>, Display Name <local@domain>, <local@domain> or local@domain.
bool LooksLikeAddress(std::string_view v)
{
    // Leading blanks are skipped; a value of blanks alone is no address.
    std::size_t i = 0;
    while (i < v.size() && IsBlank(v[i]))
        ++i;
    if (i >= v.size())
        return false;
    // A quoted display name may hold anything up to its closing quote, and an angle address must
    // follow it after optional blanks.
    if (v[i] == '"') {
        const std::size_t close = v.find('"', i + 1);
        if (close == kNpos)
            return false;
        i = close + 1;
        while (i < v.size() && IsBlank(v[i]))
            ++i;
        return AngleAddressAt(v, i);
    }
    if (v[i] == '<')
        return AngleAddressAt(v, i);
    std::size_t end = i;
    while (end < v.size() && !IsBlank(v[end]) && v[end] != ',' && v[end] != '(')
        ++end;
    const std::string_view word = v.substr(i, end - i);
    const std::size_t at = word.find('@');
    // A bare address needs text on both sides of its '@' and none of :;<>" in the word.
    if (at != kNpos && at > 0 && at + 1 < word.size() && word.find_first_of(":;<>\"") == kNpos)
        return true;
    const std::size_t lt = v.find('<', i);
    if (lt == kNpos)
        return false;
    // The name may hold letters, digits, blanks, . ' - _ and any byte of 0x80 or above, such as
    // raw 8-bit letters; a comma or colon rules the value out.
    for (std::size_t k = i; k < lt; ++k) {
        const char c = v[k];
        const bool wordChar = IsAlpha(c) || IsDigit(c) || IsBlank(c) || c == '.' || c == '\'' ||
                              c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
        if (!wordChar)
            return false;
    }
    return AngleAddressAt(v, lt);
}

namespace {

// Reads one of words (three letters, any case) at i.
bool ReadWord3(std::string_view v, std::size_t& i, const std::string_view (&words)[7])
{
    // Takes exactly seven words, and i moves only on a match, so a failed try leaves the position
    // for the next one.
    if (i + 3 > v.size())
        return false;
    const std::string lower = LowerAscii(v.substr(i, 3));
    if (std::find(std::begin(words), std::end(words), lower) == std::end(words))
        return false;
    i += 3;
    return true;
}

// Reads at most `most` digits and succeeds when at least `least` were read. i moves even on
// failure, which callers follow by returning false.
bool ReadDigits(std::string_view v, std::size_t& i, std::size_t least, std::size_t most)
{
    std::size_t n = 0;
    while (i < v.size() && IsDigit(v[i]) && n < most) {
        ++i;
        ++n;
    }
    return n >= least;
}

// True only when at least one blank was read.
bool ReadBlanks(std::string_view v, std::size_t& i)
{
    const std::size_t from = i;
    while (i < v.size() && IsBlank(v[i]))
        ++i;
    return i > from;
}

} // namespace

// An RFC 822 date: [Tue,] 3 Jun 2003 10:00[:00] ...
bool LooksLikeDate(std::string_view v)
{
    // ReadWord3 takes exactly seven words, so the twelve months are split over two lists and the
    // second is filled out by repeating a month already in it.
    static constexpr std::string_view kDays[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    static constexpr std::string_view kMonthsA[7] = {"jan", "feb", "mar", "apr",
                                                     "may", "jun", "jul"};
    static constexpr std::string_view kMonthsB[7] = {"aug", "sep", "oct", "nov",
                                                     "dec", "aug", "aug"};
    std::size_t i = 0;
    ReadBlanks(v, i);
    // The weekday is read through a copy of i, so without its comma the position stays at the
    // start: "Tue 3 Jun 2003 10:00" then fails on the 'T' where the day of the month must be.
    std::size_t day = i;
    if (ReadWord3(v, day, kDays) && day < v.size() && v[day] == ',') {
        i = day + 1;
        ReadBlanks(v, i);
    }
    // The day of the month is one or two digits and must be followed by blanks.
    if (!ReadDigits(v, i, 1, 2) || !ReadBlanks(v, i))
        return false;
    if (!ReadWord3(v, i, kMonthsA) && !ReadWord3(v, i, kMonthsB))
        return false;
    // The year takes two to four digits, then blanks before the hour.
    if (!ReadBlanks(v, i) || !ReadDigits(v, i, 2, 4) || !ReadBlanks(v, i))
        return false;
    // Only hour and minute are checked: "3 Jun 2003 10:00" passes, and the seconds, zone or
    // anything else that follows are never read.
    if (!ReadDigits(v, i, 1, 2) || i >= v.size() || v[i] != ':')
        return false;
    ++i;
    return ReadDigits(v, i, 2, 2);
}

// A news Path: host!host!... in one word.
bool LooksLikeNewsPath(std::string_view v)
{
    // The first word runs to the first space or tab, or to the end when there is none.
    const std::size_t end = std::min(v.find_first_of(" \t"), v.size());
    const std::string_view word = v.substr(0, end);
    // "news.a!news.b!not-for-mail" passes; a '!' beside '@', '<', '>' or ':' does not, which keeps
    // bang paths apart from addresses.
    return word.find('!') != kNpos && word.find_first_of("@<>:") == kNpos;
}

// A news Xref: host group:number ...
bool LooksLikeNewsXref(std::string_view v)
{
    // A host must come first, so a value starting with a space fails.
    const std::size_t space = v.find(' ');
    if (space == kNpos || space == 0)
        return false;
    // Only the first group after the host is checked: "host comp.lang.c:1234" passes, "host a b:1"
    // fails on the space before the colon, and "host group:x" fails on the letter after it.
    const std::size_t colon = v.find(':', space);
    return colon != kNpos && colon + 1 < v.size() && IsDigit(v[colon + 1]) &&
           v.substr(space + 1, colon - space - 1).find(' ') == kNpos;
}

bool IsParamField(std::string_view name)
{
    // Compared without regard to case.
    return EqualNoCase(name, "Content-Type") || EqualNoCase(name, "Content-Disposition");
}

} // namespace mendora::repair
