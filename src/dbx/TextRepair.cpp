#include "dbx/TextRepair.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

namespace mendora {

namespace {

constexpr std::size_t kNpos = std::string::npos;
constexpr std::size_t kMaxLine = 998;     // the longest line a mail line may be
constexpr std::size_t kMinBase64Line = 8; // shorter runs of letters prove nothing
constexpr std::size_t kMaxGuessed = 4;    // header bytes are guessed for pointer words only
constexpr std::size_t kLeftCap = 160;     // header context kept before a guessed stretch
constexpr std::size_t kRightCap = 120;    // and after it
constexpr std::size_t kLookAheadLines = 64;
constexpr std::size_t kReadings = 100000;   // header readings judged for any text (see m_readings)
constexpr std::size_t kMaxHeader = 65536;   // a header block longer than this is none
constexpr std::size_t kMaxBoundaries = 16;  // multipart boundaries a text is taken to declare
constexpr std::string_view kLostFieldName = "X-Mendora-Lost: ";

bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// A character of a header field name: printable ASCII but the colon.
bool IsFieldNameChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && c != ':';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsAlpha(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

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
        return "[" + std::string(n - 2, '?') + "]";
    }
}

std::string LostNotice(std::size_t n)
{
    return "[" + std::to_string(n) +
           " bytes of this deleted message are lost here: later mail overwrote them]";
}

// ---------------------------------------------------------------------------------------------
// Header field names

// What a field's value looks like, for names whose letters are all lost.
enum class EShape { Free, Address, Date, NewsPath, NewsXref };

struct HeaderName {
    std::string_view name;
    EShape shape;
};

// Field names the repair puts back, the most common first: of two names that fit equally well
// the earlier one wins.
constexpr HeaderName kHeaderNames[] = {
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

bool IsKnownFieldName(std::string_view name)
{
    return std::any_of(std::begin(kHeaderNames), std::end(kHeaderNames),
                       [&](const HeaderName& h) { return EqualNoCase(h.name, name); });
}

// True when some known field name ends with tail.
bool IsKnownFieldNameTail(std::string_view tail)
{
    if (tail.empty())
        return false;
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
    if (colon == kNpos || colon == 0)
        return {};
    const std::string_view name = line.substr(0, colon);
    return std::all_of(name.begin(), name.end(), IsFieldNameChar) ? name : std::string_view{};
}

// A line that can stand in a header block: a field or the folded continuation of one.
bool IsHeaderLikeLine(std::string_view line)
{
    return (!line.empty() && IsBlank(line[0])) || !FieldNameOf(line).empty();
}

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

// "Display Name" <local@domain>, Display Name <local@domain>, <local@domain> or local@domain.
bool LooksLikeAddress(std::string_view v)
{
    std::size_t i = 0;
    while (i < v.size() && IsBlank(v[i]))
        ++i;
    if (i >= v.size())
        return false;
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
    if (at != kNpos && at > 0 && at + 1 < word.size() && word.find_first_of(":;<>\"") == kNpos)
        return true;
    const std::size_t lt = v.find('<', i);
    if (lt == kNpos)
        return false;
    for (std::size_t k = i; k < lt; ++k) {
        const char c = v[k];
        const bool wordChar = IsAlpha(c) || IsDigit(c) || IsBlank(c) || c == '.' || c == '\'' ||
                              c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
        if (!wordChar)
            return false;
    }
    return AngleAddressAt(v, lt);
}

// Reads one of words (three letters, any case) at i.
bool ReadWord3(std::string_view v, std::size_t& i, const std::string_view (&words)[7])
{
    if (i + 3 > v.size())
        return false;
    const std::string lower = LowerAscii(v.substr(i, 3));
    if (std::find(std::begin(words), std::end(words), lower) == std::end(words))
        return false;
    i += 3;
    return true;
}

bool ReadDigits(std::string_view v, std::size_t& i, std::size_t least, std::size_t most)
{
    std::size_t n = 0;
    while (i < v.size() && IsDigit(v[i]) && n < most) {
        ++i;
        ++n;
    }
    return n >= least;
}

bool ReadBlanks(std::string_view v, std::size_t& i)
{
    const std::size_t from = i;
    while (i < v.size() && IsBlank(v[i]))
        ++i;
    return i > from;
}

// An RFC 822 date: [Tue,] 3 Jun 2003 10:00[:00] ...
bool LooksLikeDate(std::string_view v)
{
    static constexpr std::string_view kDays[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    static constexpr std::string_view kMonthsA[7] = {"jan", "feb", "mar", "apr",
                                                     "may", "jun", "jul"};
    static constexpr std::string_view kMonthsB[7] = {"aug", "sep", "oct", "nov",
                                                     "dec", "aug", "aug"};
    std::size_t i = 0;
    ReadBlanks(v, i);
    std::size_t day = i;
    if (ReadWord3(v, day, kDays) && day < v.size() && v[day] == ',') {
        i = day + 1;
        ReadBlanks(v, i);
    }
    if (!ReadDigits(v, i, 1, 2) || !ReadBlanks(v, i))
        return false;
    if (!ReadWord3(v, i, kMonthsA) && !ReadWord3(v, i, kMonthsB))
        return false;
    if (!ReadBlanks(v, i) || !ReadDigits(v, i, 2, 4) || !ReadBlanks(v, i))
        return false;
    if (!ReadDigits(v, i, 1, 2) || i >= v.size() || v[i] != ':')
        return false;
    ++i;
    return ReadDigits(v, i, 2, 2);
}

// A news Path: host!host!... in one word.
bool LooksLikeNewsPath(std::string_view v)
{
    const std::size_t end = std::min(v.find_first_of(" \t"), v.size());
    const std::string_view word = v.substr(0, end);
    return word.find('!') != kNpos && word.find_first_of("@<>:") == kNpos;
}

// A news Xref: host group:number ...
bool LooksLikeNewsXref(std::string_view v)
{
    const std::size_t space = v.find(' ');
    if (space == kNpos || space == 0)
        return false;
    const std::size_t colon = v.find(':', space);
    return colon != kNpos && colon + 1 < v.size() && IsDigit(v[colon + 1]) &&
           v.substr(space + 1, colon - space - 1).find(' ') == kNpos;
}

// ---------------------------------------------------------------------------------------------
// Header bytes. Every way of reading the few unknown bytes of a header line is tried: each byte
// a value character (V), a letter of a field name (N), the colon after it (C), the space after
// the colon or a separator (S), the whitespace that starts a folded line (W), CR (R), LF (F),
// and in fields with MIME parameters a semicolon (Q), a letter of a parameter name (P), the '='
// after it (E) or the quote that opens its value (D). A reading is kept when every line it
// touches is a well-formed header line, a continuation or (where the header may end) the blank
// line. It scores by the field and parameter names it completes or begins; each guessed line
// break, fold or unknown character costs a little, so that without evidence the bytes stay
// unknown characters of the line they are in.

constexpr int kNameScore = 100;       // a field name put back or begun
constexpr int kLetterScore = 10;      // per visible letter of that name
constexpr int kShapeScore = 30;       // a value whose shape fits a name made only of lost letters
constexpr int kFreshScore = 10;       // a name not yet present in the block
constexpr int kParamScore = 50;       // a MIME parameter name begun
constexpr int kBreakCost = 10;        // a guessed line break
constexpr int kLooseFoldCost = 20;    // a fold after a short line that ends no list
constexpr int kUnknownCost = 1;       // an unknown character
constexpr std::size_t kLongLine = 60; // a line this long may well be folded

// MIME parameter names, for the fields that carry them.
constexpr std::string_view kParamNames[] = {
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

bool IsParamField(std::string_view name)
{
    return EqualNoCase(name, "Content-Type") || EqualNoCase(name, "Content-Disposition");
}

// The values a few fields nearly always have, and the charsets mail declares: where a pointer
// word took some letters of such a value and one of them alone fits what is left, it is the
// value.
struct FieldValues {
    std::string_view field; // lower case
    std::initializer_list<std::string_view> values;
};
const FieldValues kFieldValues[] = {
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
constexpr std::string_view kCharsets[] = {
    "iso-8859-1",   "iso-8859-2",   "iso-8859-15",  "us-ascii",    "utf-8",
    "utf-7",        "windows-1250", "windows-1251", "windows-1252", "koi8-r",
    "big5",         "gb2312",       "shift_jis",    "iso-2022-jp", "euc-kr",
};

// The best reading of a few unknown header bytes.
struct HeaderGuess {
    bool found = false;
    int score = 0;
    std::string fill;
    std::vector<unsigned char> body; // 1: body text after the header's blank line
};

// Tries every reading of the unknown bytes of a header line (see above) and keeps the best.
class CHeaderReader {
public:
    enum class EStart { Normal, BlockFirst, Unknown };

    // A byte of the line around the unknown bytes.
    struct Cell {
        char c;
        char type; // 0: a byte of the text, else the reading of an unknown byte
    };

    struct Context {
        EStart start;                          // how the first cell's line begins
        bool aboveEndsList;                    // the line above ends with ';' or ',' or is long
        std::size_t leftLength;                // the length of the line before the guessed bytes
        bool paramField;                       // the line belongs to a field with MIME parameters
        bool rightClosed;                      // the cells end with a line end
        bool messageStart;                     // the block is the message's header
        bool allowEnd;                         // the header may end here
        bool requireEnd;                       // the header ends here
        const std::vector<std::string>* names; // fields present in the block, lower case
        std::size_t* readings;                 // how many more readings may be judged
    };

    // cells: the line(s) around; the n bytes from typedFrom are the guessed ones, the unknown
    // among them with type 'V'.
    CHeaderReader(std::vector<Cell> cells, std::size_t typedFrom, std::size_t n,
                  const Context& context);

    HeaderGuess Best();

private:
    struct Line {
        std::size_t from;
        std::size_t to;
        bool closed;
        bool startTyped; // begins after a guessed line break
        bool endTyped;   // ends with one
    };
    struct NameOption {
        std::size_t entry; // in kHeaderNames
        std::size_t from;  // the name's first cell
        std::size_t off;   // letters of the name before that cell (a line begun out of sight)
        int score;
    };
    struct Param {
        std::size_t from; // its first cell
        std::string_view name;
    };

    char TypeOf(std::size_t cell) const { return m_cells[cell].type; }
    bool IsCr(std::size_t i) const
    {
        return m_cells[i].type ? m_cells[i].type == 'R' : m_cells[i].c == '\r';
    }
    bool IsLf(std::size_t i) const
    {
        return m_cells[i].type ? m_cells[i].type == 'F' : m_cells[i].c == '\n';
    }
    bool IsColon(std::size_t i) const
    {
        return m_cells[i].type ? m_cells[i].type == 'C' : m_cells[i].c == ':';
    }
    bool IsBlankCell(std::size_t i) const
    {
        return m_cells[i].type ? (m_cells[i].type == 'S' || m_cells[i].type == 'W')
                               : IsBlank(m_cells[i].c);
    }
    bool IsListEnd(std::size_t i) const
    {
        return m_cells[i].type ? m_cells[i].type == 'Q'
                               : (m_cells[i].c == ';' || m_cells[i].c == ',');
    }
    bool LineEndsList(const Line& line) const
    {
        return line.to > line.from && IsListEnd(line.to - 1);
    }

    bool LocalOk(std::size_t cell) const;
    void Visit(std::size_t k);
    void Judge();
    bool SplitLines();
    void JudgeLine(std::size_t li);
    bool JudgeFieldName(std::size_t li, EStart kind, bool hasTyped, std::size_t& colon);
    void AddNameOptions(const Line& line, EStart kind, std::size_t colon, std::size_t visible);
    void JudgeValue(std::size_t li, std::size_t valueFrom, std::size_t colon);
    void JudgeParams(std::size_t li, std::size_t valueFrom);
    void Keep();

    std::vector<Cell> m_cells;
    std::size_t m_typedFrom;
    std::size_t m_n;
    Context m_context;
    std::vector<std::size_t> m_unknown; // cells of the unknown bytes
    std::string_view m_types;

    // the reading being judged
    std::vector<Line> m_lines;
    std::vector<NameOption> m_options;
    std::vector<Param> m_params;
    std::vector<std::size_t> m_used; // guessed ';' and '=' a parameter accounts for
    std::vector<unsigned char> m_bodyMark;
    bool m_ok = true;
    bool m_afterBlank = false;
    bool m_sawBlank = false;
    bool m_nameLine = false;
    int m_score = 0;

    HeaderGuess m_best;
};

CHeaderReader::CHeaderReader(std::vector<Cell> cells, std::size_t typedFrom, std::size_t n,
                             const Context& context)
    : m_cells(std::move(cells)), m_typedFrom(typedFrom), m_n(n), m_context(context),
      m_types(context.paramField ? "VNCSWRFQPED" : "VNCSWRF"), m_bodyMark(n, 0)
{
    for (std::size_t i = typedFrom; i < typedFrom + n; ++i) {
        if (m_cells[i].type)
            m_unknown.push_back(i);
    }
}

HeaderGuess CHeaderReader::Best()
{
    if (!m_unknown.empty())
        Visit(0);
    return m_best;
}

// Gives the k-th unknown byte each type in turn; a prefix that breaks a local rule is dropped
// before the bytes after it are tried.
void CHeaderReader::Visit(std::size_t k)
{
    if (k == m_unknown.size()) {
        if (*m_context.readings > 0) {
            --*m_context.readings;
            Judge();
        }
        return;
    }
    for (const char t : m_types) {
        m_cells[m_unknown[k]].type = t;
        if (LocalOk(m_unknown[k]))
            Visit(k + 1);
    }
    m_cells[m_unknown[k]].type = 'V';
}

// The rules a byte's reading must keep with the byte before it (already read) and a known byte
// after it: CR LF pairs (a known CR before or LF after settles the byte), a space only after a
// colon or separator, a fold only at a line start, a parameter's letters, '=' and quote in turn.
bool CHeaderReader::LocalOk(std::size_t cell) const
{
    const char t = m_cells[cell].type;
    const bool prevCr = cell > 0 && IsCr(cell - 1);
    const bool nextLf =
        cell + 1 < m_cells.size() && !m_cells[cell + 1].type && m_cells[cell + 1].c == '\n';
    if (prevCr != (t == 'F'))
        return false;
    if (nextLf && t != 'R')
        return false;
    if (cell == 0)
        return t == 'W' ? m_context.start == EStart::Normal
                        : std::string_view("VNCRQ").find(t) != kNpos;
    const Cell& prev = m_cells[cell - 1];
    switch (t) {
    case 'R':
        return cell + 1 < m_cells.size() && (nextLf || m_cells[cell + 1].type != 0);
    case 'S':
        return prev.type ? (prev.type == 'C' || prev.type == 'Q')
                         : (prev.c == ':' || prev.c == ';' || prev.c == ',');
    case 'W':
        return IsLf(cell - 1);
    case 'P':
        return prev.type ? std::string_view("PSW").find(prev.type) != kNpos
                         : (IsBlank(prev.c) || IsAlpha(prev.c) || prev.c == '-');
    case 'E':
        return prev.type ? prev.type == 'P' : IsAlpha(prev.c);
    case 'D':
        return prev.type ? prev.type == 'E' : prev.c == '=';
    default:
        return true;
    }
}

bool CHeaderReader::SplitLines()
{
    m_lines.clear();
    std::size_t from = 0;
    bool startTyped = false;
    for (std::size_t i = 0; i + 1 < m_cells.size(); ++i) {
        if (IsCr(i) && IsLf(i + 1)) {
            const bool typed = m_cells[i].type != 0 || m_cells[i + 1].type != 0;
            m_lines.push_back({from, i, true, startTyped, typed});
            startTyped = typed;
            from = i + 2;
            ++i;
        } else if (m_cells[i].type == 'R' || m_cells[i + 1].type == 'F') {
            return false; // a guessed CR or LF without its partner
        }
    }
    if (!m_cells.empty() && m_cells.back().type == 'R')
        return false;
    if (!m_context.rightClosed)
        m_lines.push_back({from, m_cells.size(), false, startTyped, false});
    return true;
}

void CHeaderReader::Judge()
{
    m_ok = SplitLines();
    m_options.clear();
    m_params.clear();
    m_used.clear();
    std::fill(m_bodyMark.begin(), m_bodyMark.end(), 0);
    m_afterBlank = false;
    m_sawBlank = false;
    m_nameLine = false;
    m_score = 0;
    for (const std::size_t cell : m_unknown)
        m_score -= TypeOf(cell) == 'V' ? kUnknownCost : 0;
    for (std::size_t li = 0; li < m_lines.size() && m_ok; ++li)
        JudgeLine(li);
    // A guessed semicolon stands only before a parameter, a guessed '=' only after its name.
    for (const std::size_t cell : m_unknown) {
        if ((TypeOf(cell) == 'Q' || TypeOf(cell) == 'E') &&
            std::find(m_used.begin(), m_used.end(), cell) == m_used.end())
            m_ok = false;
    }
    if (m_ok && (m_sawBlank || !m_context.requireEnd))
        Keep();
}

void CHeaderReader::JudgeLine(std::size_t li)
{
    const Line& line = m_lines[li];
    bool hasTyped = false;
    for (std::size_t j = line.from; j < line.to; ++j)
        hasTyped = hasTyped || m_cells[j].type != 0;
    if (!hasTyped && !line.startTyped && !line.endTyped)
        return;
    const EStart kind = li == 0 ? m_context.start : EStart::Normal;

    // What a guessed break at the line's end and a guessed fold at its start cost: nothing for
    // the fold after a list separator that Outlook Express writes, else a little.
    if (line.endTyped) {
        const bool foldNext = li + 1 < m_lines.size() &&
                              m_lines[li + 1].from < m_lines[li + 1].to &&
                              IsBlankCell(m_lines[li + 1].from);
        m_score -= (LineEndsList(line) && foldNext) ? 0 : kBreakCost;
    }
    if (line.from < line.to && TypeOf(line.from) == 'W') {
        bool endsList = m_context.aboveEndsList;
        if (li > 0) {
            const Line& above = m_lines[li - 1];
            const std::size_t length =
                li == 1 ? m_context.leftLength + (above.to - m_typedFrom) : above.to - above.from;
            endsList = length >= kLongLine || LineEndsList(above);
        }
        m_score -= endsList ? 0 : kLooseFoldCost;
    }

    if (m_afterBlank) {
        // Body text: nothing to read but unknown characters.
        for (std::size_t j = line.from; j < line.to; ++j) {
            if (m_cells[j].type && m_cells[j].type != 'V')
                m_ok = false;
            else if (m_cells[j].type)
                m_bodyMark[j - m_typedFrom] = 1;
        }
        return;
    }
    if (line.from == line.to) {
        if (!line.closed || kind == EStart::Unknown)
            return; // nothing seen of it, or the end of a line begun out of sight
        if (!m_context.allowEnd || (kind == EStart::BlockFirst && m_context.messageStart)) {
            m_ok = false;
            return;
        }
        m_afterBlank = true;
        m_sawBlank = true;
        return;
    }
    if (kind != EStart::Unknown && IsBlankCell(line.from) && TypeOf(line.from) != 'S') {
        // A folded continuation: the rest is value.
        if (kind == EStart::BlockFirst)
            m_ok = false;
        else
            JudgeValue(li, line.from + 1, kNpos);
        return;
    }
    std::size_t colon = kNpos;
    if (JudgeFieldName(li, kind, hasTyped, colon))
        JudgeValue(li, colon == kNpos ? line.from : colon + 1, colon);
}

// The name part of a header line. False when there is no value to judge (or the line failed).
bool CHeaderReader::JudgeFieldName(std::size_t li, EStart kind, bool hasTyped, std::size_t& colon)
{
    const Line& line = m_lines[li];
    colon = kNpos;
    for (std::size_t j = line.from; j < line.to && colon == kNpos; ++j) {
        if (IsColon(j))
            colon = j;
    }
    bool anyName = false;
    for (std::size_t j = line.from; j < (colon == kNpos ? line.to : colon); ++j)
        anyName = anyName || TypeOf(j) == 'N';
    if (kind == EStart::Unknown && !anyName) {
        colon = kNpos; // the visible part continues a line begun out of sight: a value
        return true;
    }
    if (colon == kNpos) {
        // No colon: acceptable only on a line whose end is out of sight, unguessed.
        if (line.closed || hasTyped)
            m_ok = false;
        return false;
    }
    // Unknown name bytes are letters of a known name (N), or all stay unknown (V): a name not
    // put back still leaves a well-formed line, but gets no invented colon.
    std::string visibleName;
    bool nameSeen = true;
    for (std::size_t j = line.from; j < colon && m_ok; ++j) {
        if (m_cells[j].type) {
            m_ok = m_cells[j].type == (anyName ? 'N' : 'V') && !(TypeOf(colon) == 'C' && !anyName);
            nameSeen = false;
        } else if (IsFieldNameChar(m_cells[j].c)) {
            visibleName += m_cells[j].c;
        } else {
            m_ok = false;
        }
    }
    if (colon == line.from)
        m_ok = false;
    if (m_ok && TypeOf(colon) == 'C' && colon + 1 < line.to)
        m_ok = TypeOf(colon + 1) == 'S' || (!TypeOf(colon + 1) && IsBlank(m_cells[colon + 1].c));
    if (!m_ok)
        return false;
    if (!anyName) {
        if (line.startTyped && nameSeen) {
            // A line begun by a guessed line break: its name is the evidence.
            if (IsKnownFieldName(visibleName))
                m_score +=
                    kNameScore +
                    kLetterScore * static_cast<int>(std::min<std::size_t>(visibleName.size(), 8));
            else if (visibleName.size() > 2 && EqualNoCase(visibleName.substr(0, 2), "x-"))
                m_score += 2 * kLetterScore;
        }
        return true;
    }
    if (m_nameLine) {
        m_ok = false; // one name to put back per reading
        return false;
    }
    m_nameLine = true;
    AddNameOptions(line, kind, colon, visibleName.size());
    m_ok = !m_options.empty();
    return m_ok;
}

// The known names that fit a name with guessed letters.
void CHeaderReader::AddNameOptions(const Line& line, EStart kind, std::size_t colon,
                                   std::size_t visible)
{
    // The value as far as it is visible, for names whose letters are all lost.
    std::size_t v = colon + 1;
    while (v < line.to && IsBlankCell(v))
        ++v;
    const bool valueKnown = v < line.to ? TypeOf(v) == 0 : line.closed;
    std::string value;
    for (std::size_t j = v; j < line.to && !TypeOf(j); ++j)
        value += m_cells[j].c;
    const bool address = valueKnown && LooksLikeAddress(value);
    const bool date = valueKnown && LooksLikeDate(value);
    const bool path = valueKnown && LooksLikeNewsPath(value);
    const bool xref = valueKnown && LooksLikeNewsXref(value);
    const bool other =
        valueKnown && !value.empty() && value[0] != ':' && !address && !date && !path && !xref;

    const std::size_t length = colon - line.from;
    for (std::size_t e = 0; e < std::size(kHeaderNames); ++e) {
        const std::string_view name = kHeaderNames[e].name;
        std::size_t off = 0;
        if (kind == EStart::Unknown) {
            if (name.size() < length)
                continue;
            off = name.size() - length;
        } else if (name.size() != length) {
            continue;
        }
        bool match = true;
        for (std::size_t j = line.from; j < colon && match; ++j) {
            if (!TypeOf(j))
                match = AsciiLower(m_cells[j].c) == AsciiLower(name[off + j - line.from]);
        }
        if (!match)
            continue;
        const std::vector<std::string>& names = *m_context.names;
        const bool elsewhere =
            std::find(names.begin(), names.end(), LowerAscii(name)) != names.end();
        int score =
            kNameScore + kLetterScore * static_cast<int>(visible) + (elsewhere ? 0 : kFreshScore);
        if (visible == 0) {
            // Only the value's shape tells the name: an address, a date, a news path.
            if (kind == EStart::Unknown)
                continue;
            bool fits = false;
            switch (kHeaderNames[e].shape) {
            case EShape::Address:
                fits = address;
                break;
            case EShape::Date:
                fits = date;
                break;
            case EShape::NewsPath:
                fits = path;
                break;
            case EShape::NewsXref:
                fits = xref;
                break;
            case EShape::Free:
                break;
            }
            // From and Date share their length: where the value's shape tells neither, the one
            // not yet present in the block.
            const bool fromOrDate = EqualNoCase(name, "From") || EqualNoCase(name, "Date");
            if (fits)
                score += kShapeScore;
            else if (!(other && fromOrDate && !elsewhere))
                continue;
        }
        m_options.push_back({e, line.from, off, score});
    }
}

// A value: unknown characters, and in fields with parameters a semicolon followed by
// whitespace, and parameter names begun after it.
void CHeaderReader::JudgeValue(std::size_t li, std::size_t valueFrom, std::size_t colon)
{
    const Line& line = m_lines[li];
    for (std::size_t j = valueFrom; j < line.to && m_ok; ++j) {
        const char t = TypeOf(j);
        if (!t || t == 'V' || t == 'P' || t == 'E')
            continue; // letters and '=' of a parameter are judged with its name
        const char before =
            j == 0 ? 0 : (m_cells[j - 1].type ? m_cells[j - 1].type : m_cells[j - 1].c);
        if (t == 'S') {
            // after the field's colon or a list separator
            m_ok = (colon != kNpos && j == colon + 1) || before == 'Q' || before == ';' ||
                   before == ',';
        } else if (t == 'Q') {
            // after a value character, not the colon or another separator; whitespace follows
            std::size_t m = j;
            while (m > valueFrom && IsBlankCell(m - 1))
                --m;
            const bool afterValue = m > valueFrom && !IsListEnd(m - 1) && !IsColon(m - 1);
            m_ok = afterValue && (j + 1 == line.to ? line.closed : IsBlankCell(j + 1));
        } else if (t == 'D') {
            // the quote that opens a parameter's value, closed further on
            bool closes = false;
            for (std::size_t m = j + 1; m < line.to && !closes; ++m)
                closes = !TypeOf(m) && m_cells[m].c == '"';
            m_ok = (before == 'E' || before == '=') && closes;
        } else {
            m_ok = false;
        }
    }
    if (m_ok && m_context.paramField)
        JudgeParams(li, valueFrom);
}

// Parameter names: letters after whitespace that follows a separator (on this line or the line
// above), then '='. One with guessed letters, '=' or whitespace before it scores.
void CHeaderReader::JudgeParams(std::size_t li, std::size_t valueFrom)
{
    const Line& line = m_lines[li];
    for (std::size_t j = valueFrom; j < line.to && m_ok; ++j) {
        const bool letter = TypeOf(j) == 'P' || (!TypeOf(j) && IsAlpha(m_cells[j].c));
        if (!letter || j == line.from || !IsBlankCell(j - 1))
            continue;
        std::size_t e = j;
        std::size_t visible = 0;
        bool lettersTyped = false;
        while (e < line.to && (TypeOf(e) == 'P' ||
                               (!TypeOf(e) && (IsAlpha(m_cells[e].c) || m_cells[e].c == '-')))) {
            lettersTyped = lettersTyped || TypeOf(e) == 'P';
            visible += TypeOf(e) ? 0 : 1;
            ++e;
        }
        const bool equalsTyped = e < line.to && TypeOf(e) == 'E';
        const bool equalsSeen = e < line.to && !TypeOf(e) && m_cells[e].c == '=';
        const bool guessed = lettersTyped || equalsTyped;
        if (!guessed && TypeOf(j - 1) != 'S' && TypeOf(j - 1) != 'W') {
            j = e;
            continue;
        }
        std::string_view found;
        for (const std::string_view param : kParamNames) {
            if (!(equalsTyped || equalsSeen) || param.size() != e - j || !found.empty())
                continue;
            bool match = true;
            for (std::size_t m = j; m < e && match; ++m) {
                if (!TypeOf(m))
                    match = AsciiLower(m_cells[m].c) == param[m - j];
            }
            if (match)
                found = param;
        }
        std::size_t sep = j - 1;
        while (sep > line.from && IsBlankCell(sep - 1))
            --sep;
        std::size_t separator = kNpos;
        if (sep > line.from && IsListEnd(sep - 1))
            separator = sep - 1;
        else if (sep == line.from && li > 0 && LineEndsList(m_lines[li - 1]))
            separator = m_lines[li - 1].to - 1;
        const bool separated =
            separator != kNpos || (sep == line.from && li == 0 && m_context.aboveEndsList);
        if (found.empty() || !separated) {
            m_ok = !guessed;
            j = e;
            continue;
        }
        m_score += kParamScore + kLetterScore * static_cast<int>(std::min<std::size_t>(visible, 8));
        if (lettersTyped)
            m_params.push_back({j, found});
        if (equalsTyped)
            m_used.push_back(e);
        if (separator != kNpos && TypeOf(separator) == 'Q')
            m_used.push_back(separator);
        j = e;
    }
    // every guessed parameter letter belongs to a name found
    for (std::size_t j = valueFrom; j < line.to && m_ok; ++j) {
        if (TypeOf(j) == 'P')
            m_ok = std::any_of(m_params.begin(), m_params.end(), [&](const Param& p) {
                return j >= p.from && j < p.from + p.name.size();
            });
    }
}

// Keeps the reading (with each fitting name) when it scores better than the best so far.
void CHeaderReader::Keep()
{
    const std::size_t choices = m_options.empty() ? 1 : m_options.size();
    for (std::size_t o = 0; o < choices; ++o) {
        const int total = m_score + (m_options.empty() ? 0 : m_options[o].score);
        if (m_best.found && total <= m_best.score)
            continue;
        m_best.found = true;
        m_best.score = total;
        m_best.body = m_bodyMark;
        m_best.fill.assign(m_n, '?');
        for (std::size_t i = 0; i < m_n; ++i) {
            const std::size_t cell = m_typedFrom + i;
            char& out = m_best.fill[i];
            switch (TypeOf(cell)) {
            case 0:
                out = m_cells[cell].c;
                break;
            case 'N': {
                const NameOption& option = m_options[o];
                out = kHeaderNames[option.entry].name[option.off + cell - option.from];
                break;
            }
            case 'P':
                for (const Param& p : m_params) {
                    if (cell >= p.from && cell < p.from + p.name.size())
                        out = p.name[cell - p.from];
                }
                break;
            case 'C':
                out = ':';
                break;
            case 'Q':
                out = ';';
                break;
            case 'E':
                out = '=';
                break;
            case 'D':
                out = '"';
                break;
            case 'S':
                out = ' ';
                break;
            case 'W':
                out = '\t';
                break;
            case 'R':
                out = '\r';
                break;
            case 'F':
                out = '\n';
                break;
            default:
                break;
            }
        }
        // Unknown characters become the placeholder, run by run.
        for (std::size_t i = 0; i < m_n;) {
            if (TypeOf(m_typedFrom + i) != 'V') {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < m_n && TypeOf(m_typedFrom + j) == 'V' && m_bodyMark[j] == m_bodyMark[i])
                ++j;
            m_best.fill.replace(i, j - i, Placeholder(j - i));
            i = j;
        }
    }
}

// ---------------------------------------------------------------------------------------------

// The repair of one text, in this order: the MIME boundaries it declares (a declaration a
// pointer word cut is put back from the delimiter lines that use it); where each span lies (the
// message's header block, the header of a MIME part, or body text, found with the span bytes
// unknown); then span by span: header bytes by reading the line, body bytes as a delimiter
// line, base64 lines, or a stand-in; and last a pointer word at the very end of the text.
class CTextRepairer {
public:
    CTextRepairer(std::string& text, const std::vector<LostSpan>& spans, bool pieceStart);
    void Run();

private:
    enum class EArea { Body, HeaderInside, HeaderEnd };

    // Spans that touch one another: their bytes are unknown together.
    struct Region {
        std::size_t first; // index of its first span
        std::size_t last;  // index of its last span
        std::size_t at;
        std::size_t end;
    };

    // A message's header block or the header of a MIME part.
    struct HeaderBlock {
        std::size_t start;
        bool startKnown; // its first line begins at start (else it began out of sight)
        std::vector<std::string> names; // names of its intact fields, lower case
    };

    // A MIME delimiter line laid over unknown bytes.
    struct Delimiter {
        std::size_t at; // where bytes begins (clipped to the text)
        std::string bytes;
        std::size_t matched; // known bytes that agree, one more when what follows fits
        bool opensPart;      // "--BOUNDARY" CR LF: a part header follows
    };

    bool Known(std::size_t i) const { return i < m_text.size() && m_known[i] != 0; }
    bool KnownIs(std::size_t i, char c) const { return Known(i) && m_text[i] == c; }
    bool KnownCrLf(std::size_t i) const { return KnownIs(i, '\r') && KnownIs(i + 1, '\n'); }
    bool AllKnown(std::size_t from, std::size_t to) const;
    void Put(std::size_t at, std::string_view bytes);
    std::size_t LineEnd(std::size_t from, bool& closed) const;

    void BuildRegions(const std::vector<LostSpan>& spans);
    void CollectBoundaries();
    std::vector<std::pair<std::string, bool>> DashLines() const;
    bool InPointerWord(std::size_t pos) const;

    // --- where the spans lie
    void Classify();
    std::size_t ClassifyHeaderBlock(std::size_t start, bool startKnown);
    std::size_t FindBlankLine(std::size_t start) const;
    std::vector<std::string> CollectNames(std::size_t start, std::size_t limit,
                                          bool startKnown) const;
    bool EndsInRegion(const Region& r, std::size_t blockIndex) const;
    bool PlainlyHeaderAtStart() const;
    std::vector<std::size_t> PartHeaderStarts(std::size_t bodyStart) const;
    std::optional<std::size_t> BlockStartingAt(std::size_t start) const;

    // --- header bytes
    std::string_view FieldOfLine(std::size_t lineStart, std::size_t blockStart) const;
    HeaderGuess GuessHeaderBytes(std::size_t a, std::size_t b, std::size_t blockIndex,
                                 bool allowEnd, bool requireEnd) const;
    void PutGuess(std::size_t a, const HeaderGuess& guess);
    void FillHeaderSpan(std::size_t index);
    bool FillKnownValue(std::size_t index);
    bool FillFieldNameStart(std::size_t a, std::size_t b, std::size_t blockIndex);
    bool FillFieldValue(std::size_t a, std::size_t b, std::size_t ls);
    bool FillParamValue(std::size_t a, std::size_t b, std::size_t blockIndex);
    bool MatchesKnown(std::size_t at, std::string_view candidate) const;
    void FillLostBlockInHeader(std::size_t a, std::size_t b, bool headerEndsHere);
    bool FillPartHeaderBeforeBase64(std::size_t a, std::size_t b, std::size_t blockIndex);
    bool StartsWithFieldName(std::size_t at) const;

    // --- body bytes
    void FillBodySpans(std::size_t first, std::size_t last);
    void FillBody(std::size_t a, std::size_t b);
    std::optional<Delimiter> BestDelimiterOver(std::size_t a, std::size_t b) const;
    bool TryBase64(std::size_t a, std::size_t b);
    bool Base64ContinuesAt(std::size_t pos, std::size_t phase, std::size_t lineLength,
                           bool needBreak) const;
    bool Base64EndsAt(std::size_t pos) const;
    std::size_t Base64LineAt(std::size_t from, std::size_t& next) const;
    void FillPlaceholder(std::size_t a, std::size_t b);
    void FillNotice(std::size_t a, std::size_t b);

    std::string FinalCompletion(std::size_t at) const;

    std::string& m_text;
    bool m_pieceStart;
    std::vector<LostSpan> m_spans;
    std::vector<Region> m_regions;
    std::vector<EArea> m_area;        // per span
    std::vector<std::size_t> m_block; // per span in a header: its block
    std::vector<HeaderBlock> m_blocks;
    std::vector<unsigned char> m_known;
    std::vector<std::string> m_boundaries; // declared: they may end the message
    std::vector<std::string> m_delimiters; // those and the ones only delimiter lines show
    // The readings of header bytes left to judge: a few spans' worth and more for a longer text,
    // so that a text made to be read slowly still takes time in proportion to its length (the
    // spans past the budget keep placeholders).
    mutable std::size_t m_readings;
};

CTextRepairer::CTextRepairer(std::string& text, const std::vector<LostSpan>& spans, bool pieceStart)
    : m_text(text), m_pieceStart(pieceStart), m_known(text.size(), 1),
      m_readings(kReadings + text.size() / 16)
{
    BuildRegions(spans);
    CollectBoundaries();
}

bool CTextRepairer::AllKnown(std::size_t from, std::size_t to) const
{
    if (to > m_text.size())
        return false;
    for (std::size_t i = from; i < to; ++i) {
        if (!m_known[i])
            return false;
    }
    return true;
}

void CTextRepairer::Put(std::size_t at, std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size() && at + i < m_text.size(); ++i) {
        m_text[at + i] = bytes[i];
        m_known[at + i] = 1;
    }
}

// The end of the line that holds from: the position of its CR LF (closed), or of the first
// unknown byte or the end of the text.
std::size_t CTextRepairer::LineEnd(std::size_t from, bool& closed) const
{
    std::size_t i = from;
    while (i < m_text.size() && m_known[i]) {
        if (m_text[i] == '\r' && KnownIs(i + 1, '\n')) {
            closed = true;
            return i;
        }
        ++i;
    }
    closed = false;
    return i;
}

void CTextRepairer::BuildRegions(const std::vector<LostSpan>& spans)
{
    const std::size_t size = m_text.size();
    std::size_t prevEnd = 0;
    for (const LostSpan& s : spans) {
        if (s.length == 0 || s.at >= size || s.at < prevEnd)
            continue;
        LostSpan kept = s;
        kept.length = std::min(s.length, size - s.at);
        prevEnd = kept.at + kept.length;
        m_spans.push_back(kept);
        std::fill(m_known.begin() + static_cast<std::ptrdiff_t>(kept.at),
                  m_known.begin() + static_cast<std::ptrdiff_t>(prevEnd), 0);
    }
    for (std::size_t i = 0; i < m_spans.size(); ++i) {
        const std::size_t end = m_spans[i].at + m_spans[i].length;
        if (!m_regions.empty() && m_regions.back().end == m_spans[i].at) {
            m_regions.back().last = i;
            m_regions.back().end = end;
        } else {
            m_regions.push_back({i, i, m_spans[i].at, end});
        }
    }
    m_area.assign(m_spans.size(), EArea::Body);
    m_block.assign(m_spans.size(), 0);
}

// The intact lines that begin with "--", without the dashes: the delimiter lines of the text
// ("--X", or "--X--" for a closing one), among perhaps other lines. With each, whether a MIME
// field ("Content-...") follows it.
std::vector<std::pair<std::string, bool>> CTextRepairer::DashLines() const
{
    std::vector<std::pair<std::string, bool>> found;
    std::size_t pos = 0;
    while (pos < m_text.size()) {
        std::size_t end = m_text.find("\r\n", pos);
        if (end == kNpos)
            end = m_text.size();
        const std::string_view line = std::string_view(m_text).substr(pos, end - pos);
        const bool lineStart = pos == 0 ? m_pieceStart : KnownIs(pos - 1, '\n');
        if (lineStart && line.size() > 2 && line.size() <= 76 && line.substr(0, 2) == "--" &&
            line[2] != ' ' && AllKnown(pos, end)) {
            constexpr std::string_view kField = "content-";
            const bool field =
                end + 2 + kField.size() <= m_text.size() &&
                AllKnown(end, end + 2 + kField.size()) &&
                EqualNoCase(std::string_view(m_text).substr(end + 2, kField.size()), kField);
            found.emplace_back(std::string(line.substr(2)), field);
        }
        pos = end + 2;
    }
    return found;
}

// Whether the unknown byte at pos is one a pointer word took.
bool CTextRepairer::InPointerWord(std::size_t pos) const
{
    auto it =
        std::upper_bound(m_spans.begin(), m_spans.end(), pos,
                         [](std::size_t p, const LostSpan& s) { return p < s.at + s.length; });
    return it != m_spans.end() && it->at <= pos && it->kind == LostSpan::Kind::PointerWord;
}

// The boundary parameters declared in the text. A quoted value with lost bytes is known by the
// delimiter lines that fit its known bytes; when just one does, the bytes pointer words took are
// put back. Boundaries whose declaration is lost altogether still show as a delimiter line with
// its closing line, as two delimiter lines, or as one a part's field follows: they serve to
// repair delimiter lines and part headers only.
void CTextRepairer::CollectBoundaries()
{
    constexpr std::string_view kKey = "boundary=";
    const std::size_t size = m_text.size();
    const auto add = [&](std::string boundary) {
        const bool printable = !boundary.empty() && boundary.size() <= 200 &&
                               std::all_of(boundary.begin(), boundary.end(), [](char c) {
                                   const auto u = static_cast<unsigned char>(c);
                                   return u >= 32 && u < 127;
                               });
        if (printable && m_boundaries.size() < kMaxBoundaries &&
            std::find(m_boundaries.begin(), m_boundaries.end(), boundary) == m_boundaries.end())
            m_boundaries.push_back(std::move(boundary));
    };
    const std::vector<std::pair<std::string, bool>> dashLines = DashLines();
    // The boundaries delimiter lines may show, the first few distinct ones (a message nests a
    // handful of multiparts; a text full of dashed lines must not cost their square).
    std::vector<std::string> candidates;
    for (const auto& [line, field] : dashLines) {
        for (std::string c : {line, line.size() > 2 && line.compare(line.size() - 2, 2, "--") == 0
                                        ? line.substr(0, line.size() - 2)
                                        : std::string()}) {
            if (!c.empty() && candidates.size() < 4 * kMaxBoundaries &&
                std::find(candidates.begin(), candidates.end(), c) == candidates.end())
                candidates.push_back(std::move(c));
        }
    }
    std::sort(candidates.begin(), candidates.end());
    // Where the key may start: a pointer word takes at most four of its nine letters, so one of
    // its thirds is always whole.
    std::vector<std::size_t> starts;
    for (const auto& [probe, offset] :
         {std::pair<std::string_view, std::size_t>{"bou", 0}, {"Bou", 0}, {"BOU", 0}, {"nda", 3},
          {"NDA", 3}, {"ry=", 6}, {"RY=", 6}}) {
        for (std::size_t at = m_text.find(probe); at != kNpos; at = m_text.find(probe, at + 1)) {
            if (at >= offset)
                starts.push_back(at - offset);
        }
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (const std::size_t i : starts) {
        if (i + kKey.size() >= size)
            break;
        // The key, some of its bytes possibly lost to a pointer word.
        std::size_t seen = 0;
        bool match = true;
        for (std::size_t k = 0; k < kKey.size() && match; ++k) {
            if (Known(i + k)) {
                match = AsciiLower(m_text[i + k]) == kKey[k];
                ++seen;
            } else {
                match = InPointerWord(i + k);
            }
        }
        const std::size_t quote = i + kKey.size();
        if (!match || seen + 4 < kKey.size())
            continue;
        if (Known(quote) && m_text[quote] != '"') {
            std::size_t to = quote;
            while (to < size && Known(to) && m_text[to] != ';' && !IsBlank(m_text[to]) &&
                   m_text[to] != '\r' && m_text[to] != '\n')
                ++to;
            add(m_text.substr(quote, to - quote));
            continue;
        }
        if (!Known(quote) && !InPointerWord(quote))
            continue;
        // A quoted value: intact, or with bytes lost.
        const std::size_t from = quote; // the opening quote
        std::size_t to = from + 1;
        bool lost = false;
        while (to < size && to - from <= 201 && !KnownIs(to, '"') && !KnownIs(to, '\r')) {
            lost = lost || !Known(to);
            ++to;
        }
        if (!lost) {
            if (KnownIs(to, '"'))
                add(m_text.substr(from + 1, to - from - 1));
            continue;
        }
        std::vector<const std::string*> fits;
        for (const std::string& candidate : candidates) {
            const std::string value = '"' + candidate + '"';
            std::size_t agree = 0;
            bool ok = true;
            for (std::size_t k = 0; k < value.size() && ok; ++k) {
                if (from + k >= size)
                    ok = false;
                else if (Known(from + k) && (ok = m_text[from + k] == value[k]))
                    ++agree;
            }
            if (ok && agree >= std::min<std::size_t>(candidate.size(), 6))
                fits.push_back(&candidate);
        }
        for (const std::string* fit : fits)
            add(*fit);
        if (fits.size() != 1)
            continue;
        const std::string value = '"' + *fits.front() + '"';
        for (std::size_t k = 0; k < value.size(); ++k) {
            if (!Known(from + k) && InPointerWord(from + k))
                Put(from + k, std::string_view(value).substr(k, 1));
        }
    }

    m_delimiters = m_boundaries;
    for (const std::string& candidate : candidates) {
        std::size_t opening = 0;
        std::size_t closing = 0;
        bool field = false;
        for (const auto& [line, fieldAfter] : dashLines) {
            if (line == candidate) {
                ++opening;
                field = field || fieldAfter;
            } else if (line.size() == candidate.size() + 2 &&
                       line.compare(0, candidate.size(), candidate) == 0 &&
                       line.compare(candidate.size(), 2, "--") == 0) {
                ++closing;
            }
        }
        // A closing line alone tells a boundary too (a piece may have lost every opening one),
        // when it is more than a rule of dashes.
        const bool named = std::count_if(candidate.begin(), candidate.end(), [](char c) {
                               return IsAlpha(c) || IsDigit(c);
                           }) >= 4;
        if ((opening >= 1 && (closing >= 1 || opening >= 2 || field)) || (closing >= 1 && named)) {
            if (m_delimiters.size() < 2 * kMaxBoundaries &&
                std::find(m_delimiters.begin(), m_delimiters.end(), candidate) ==
                    m_delimiters.end())
                m_delimiters.push_back(candidate);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Where the spans lie: the message's header block, the headers of MIME parts, or body text.

void CTextRepairer::Classify()
{
    std::size_t bodyStart = 0;
    if (!m_pieceStart)
        bodyStart = ClassifyHeaderBlock(0, true);
    else if (PlainlyHeaderAtStart())
        bodyStart = ClassifyHeaderBlock(0, false);
    if (m_delimiters.empty())
        return;
    std::size_t covered = bodyStart;
    for (const std::size_t start : PartHeaderStarts(bodyStart)) {
        if (start < covered)
            continue;
        covered = ClassifyHeaderBlock(start, true);
    }
}

// Marks the spans of the header block at start. Returns where its body begins (for a block
// that ends inside a region, the region's end).
std::size_t CTextRepairer::ClassifyHeaderBlock(std::size_t start, bool startKnown)
{
    const std::size_t blockIndex = m_blocks.size();
    const std::size_t blank = FindBlankLine(start);
    const std::size_t limit = std::min(blank == kNpos ? m_text.size() : blank, start + kMaxHeader);
    m_blocks.push_back({start, startKnown, CollectNames(start, limit, startKnown)});
    const auto first = std::lower_bound(m_regions.begin(), m_regions.end(), start,
                                        [](const Region& r, std::size_t at) { return r.at < at; });
    for (auto it = first; it != m_regions.end() && it->at < limit; ++it) {
        const Region& r = *it;
        if (EndsInRegion(r, blockIndex)) {
            // The blank line is in the first lost block of the region, or in its only span.
            std::size_t endSpan = r.first;
            for (std::size_t i = r.first; i <= r.last; ++i) {
                if (m_spans[i].kind == LostSpan::Kind::LostBlock) {
                    endSpan = i;
                    break;
                }
            }
            for (std::size_t i = r.first; i < endSpan; ++i) {
                m_area[i] = EArea::HeaderInside;
                m_block[i] = blockIndex;
            }
            m_area[endSpan] = EArea::HeaderEnd;
            m_block[endSpan] = blockIndex;
            return r.end;
        }
        for (std::size_t i = r.first; i <= r.last; ++i) {
            m_area[i] = EArea::HeaderInside;
            m_block[i] = blockIndex;
        }
    }
    return blank == kNpos || blank > limit ? limit : blank + 2;
}

// The first intact empty line at or after start (the position of its CR LF), or kNpos.
std::size_t CTextRepairer::FindBlankLine(std::size_t start) const
{
    if (KnownCrLf(start))
        return start;
    std::size_t pos = start;
    while ((pos = m_text.find("\r\n\r\n", pos)) != kNpos) {
        if (AllKnown(pos, pos + 4))
            return pos + 2;
        ++pos;
    }
    return kNpos;
}

std::vector<std::string> CTextRepairer::CollectNames(std::size_t start, std::size_t limit,
                                                     bool startKnown) const
{
    std::vector<std::string> names;
    std::size_t pos = start;
    bool lineStartKnown = startKnown;
    while (pos < limit) {
        std::size_t end = m_text.find("\r\n", pos);
        if (end == kNpos || end > limit)
            end = limit;
        if (lineStartKnown && AllKnown(pos, end)) {
            const std::string_view name =
                FieldNameOf(std::string_view(m_text).substr(pos, end - pos));
            if (!name.empty())
                names.push_back(LowerAscii(name));
        }
        pos = end + 2;
        lineStartKnown = AllKnown(end, std::min(end + 2, m_text.size()));
    }
    return names;
}

// Whether the header block ends inside region r: what follows it does not read as header lines.
bool CTextRepairer::EndsInRegion(const Region& r, std::size_t blockIndex) const
{
    const std::size_t b = r.end;
    if (b >= m_text.size())
        return false;
    bool closed = false;
    const std::size_t e = LineEnd(b, closed);
    // The complete lines after the one the region ends in, up to a blank line, decide first.
    if (closed) {
        std::size_t pos = e + 2;
        bool any = false;
        bool allHeader = true;
        for (std::size_t n = 0; n < kLookAheadLines && !KnownCrLf(pos); ++n) {
            bool lineClosed = false;
            const std::size_t lineEnd = LineEnd(pos, lineClosed);
            if (!lineClosed)
                break;
            any = true;
            allHeader =
                allHeader && IsHeaderLikeLine(std::string_view(m_text).substr(pos, lineEnd - pos));
            pos = lineEnd + 2;
        }
        if (any)
            return !allHeader;
    }
    // Then the rest of the region's own line: a field name, or the line's end right there.
    std::size_t t = b;
    while (t < e && (IsAlpha(m_text[t]) || IsDigit(m_text[t]) || m_text[t] == '-'))
        ++t;
    if (t < e && m_text[t] == ':')
        return false;
    const bool lineEndsAfter = e == b || m_text[b] == '\n';
    const bool single = r.first == r.last && m_spans[r.first].kind == LostSpan::Kind::PointerWord;
    if (!single)
        return !lineEndsAfter; // a lost block before a line end held header lines
    // A pointer word in the middle of a line lies in a value; one that makes a whole line by
    // itself holds the blank line.
    if (r.at > m_blocks[blockIndex].start && Known(r.at - 1) && m_text[r.at - 1] != '\n' &&
        m_text[r.at - 1] != '\r')
        return false;
    if (lineEndsAfter)
        return true;
    // Else the better reading decides; a tie keeps the header going.
    const HeaderGuess going = GuessHeaderBytes(r.at, r.end, blockIndex, false, false);
    const HeaderGuess ending = GuessHeaderBytes(r.at, r.end, blockIndex, true, true);
    return ending.found && (!going.found || ending.score > going.score);
}

// With the message's first block lost: whether the text begins in its header block, that is,
// whether past its first (partial) line plain header lines run up to a blank line.
bool CTextRepairer::PlainlyHeaderAtStart() const
{
    std::size_t pos = 0;
    while (pos < m_text.size() && !m_known[pos])
        ++pos;
    bool closed = false;
    std::size_t end = LineEnd(pos, closed);
    if (!closed)
        return false;
    bool sawName = false;
    {
        const std::string_view first = std::string_view(m_text).substr(pos, end - pos);
        const std::size_t colon = first.find(':');
        if (colon != kNpos && colon > 0 && IsKnownFieldNameTail(first.substr(0, colon)))
            sawName = true;
    }
    pos = end + 2;
    for (std::size_t n = 0; n < 500; ++n) {
        if (KnownCrLf(pos))
            return sawName;
        end = LineEnd(pos, closed);
        if (!closed)
            return false;
        const std::string_view line = std::string_view(m_text).substr(pos, end - pos);
        if (!IsHeaderLikeLine(line))
            return false;
        if (IsKnownFieldName(FieldNameOf(line)))
            sawName = true;
        pos = end + 2;
    }
    return false;
}

// Where the headers of MIME parts begin: after each delimiter line "--BOUNDARY" CR LF, intact or
// with lost bytes that its known bytes still identify.
std::vector<std::size_t> CTextRepairer::PartHeaderStarts(std::size_t bodyStart) const
{
    std::vector<std::size_t> starts;
    for (const std::string& boundary : m_delimiters) {
        const std::string line = "--" + boundary + "\r\n";
        if (m_pieceStart && m_text.compare(0, line.size(), line) == 0 && AllKnown(0, line.size()))
            starts.push_back(line.size());
        const std::string delimiter = "\r\n" + line;
        std::size_t pos = bodyStart >= 2 ? bodyStart - 2 : 0;
        while ((pos = m_text.find(delimiter, pos)) != kNpos) {
            if (AllKnown(pos, pos + delimiter.size()))
                starts.push_back(pos + delimiter.size());
            pos += delimiter.size() - 2;
        }
    }
    for (const Region& r : m_regions) {
        if (r.end <= bodyStart)
            continue;
        const std::optional<Delimiter> d = BestDelimiterOver(r.at, r.end);
        if (d && d->opensPart)
            starts.push_back(d->at + d->bytes.size());
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

std::optional<std::size_t> CTextRepairer::BlockStartingAt(std::size_t start) const
{
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        if (m_blocks[i].start == start)
            return i;
    }
    return std::nullopt;
}

// The field a header line at lineStart belongs to: its own name, or for a continuation the name
// of the field line above it. Empty when not visible.
std::string_view CTextRepairer::FieldOfLine(std::size_t lineStart, std::size_t blockStart) const
{
    std::size_t ls = lineStart;
    for (std::size_t n = 0; n < kLookAheadLines; ++n) {
        if (Known(ls) && !IsBlank(m_text[ls])) {
            bool closed = false;
            const std::size_t end = LineEnd(ls, closed);
            return FieldNameOf(std::string_view(m_text).substr(ls, end - ls));
        }
        // a continuation, or a line whose start is lost: look at the line above
        if (ls < blockStart + 2 || !KnownCrLf(ls - 2))
            return {};
        std::size_t prev = ls - 2;
        while (prev > blockStart && Known(prev - 1) && m_text[prev - 1] != '\n')
            --prev;
        if (prev > blockStart && !Known(prev - 1))
            return {};
        ls = prev;
    }
    return {};
}

// The best reading of the header bytes a..b (a pointer word's), those still unknown guessed.
HeaderGuess CTextRepairer::GuessHeaderBytes(std::size_t a, std::size_t b, std::size_t blockIndex,
                                            bool allowEnd, bool requireEnd) const
{
    using Cell = CHeaderReader::Cell;
    using EStart = CHeaderReader::EStart;
    if (b <= a || b - a > kMaxGuessed || b > m_text.size() || AllKnown(a, b))
        return {};
    const HeaderBlock& block = m_blocks[blockIndex];

    // The line the bytes lie on, from its start as far as it is known.
    std::size_t ls = a;
    while (ls > block.start && Known(ls - 1) && m_text[ls - 1] != '\n' && a - ls <= kMaxLine)
        --ls;
    EStart start = EStart::Unknown;
    if (ls > block.start && KnownIs(ls - 1, '\n'))
        start = EStart::Normal;
    else if (ls == block.start && block.startKnown)
        start = EStart::BlockFirst;

    // What decides folds and parameters: the line above, and the field the line belongs to.
    bool aboveEndsList = false;
    if (start == EStart::Normal && ls >= 2 && KnownCrLf(ls - 2)) {
        std::size_t ps = ls - 2;
        while (ps > block.start && Known(ps - 1) && m_text[ps - 1] != '\n')
            --ps;
        const std::size_t length = ls - 2 - ps;
        aboveEndsList =
            length >= kLongLine || (length > 0 && (m_text[ls - 3] == ';' || m_text[ls - 3] == ','));
    }

    std::vector<Cell> cells;
    const auto addText = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            cells.push_back({m_text[i], 0});
    };
    if (a - ls > kLeftCap) {
        // The name and colon lie at the line's start; a long value matters only at its end.
        addText(ls, ls + kLeftCap / 2);
        addText(a - kLeftCap / 2, a);
    } else {
        addText(ls, a);
    }
    const std::size_t typedFrom = cells.size();
    for (std::size_t i = a; i < b; ++i)
        cells.push_back(Known(i) ? Cell{m_text[i], 0} : Cell{0, 'V'});
    // The rest of the line; an LF right after the bytes ends their line, so the next is read too.
    std::size_t re = b;
    bool rightClosed = false;
    if (KnownIs(b, '\n') && !Known(b - 1))
        ++re;
    while (re < m_text.size() && Known(re) && re - b < kRightCap) {
        if (m_text[re] == '\r' && KnownIs(re + 1, '\n')) {
            re += 2;
            rightClosed = true;
            break;
        }
        ++re;
    }
    addText(b, re);

    CHeaderReader::Context context{};
    context.start = start;
    context.aboveEndsList = aboveEndsList;
    context.leftLength = a - ls;
    context.paramField = start != EStart::Unknown && IsParamField(FieldOfLine(ls, block.start));
    context.rightClosed = rightClosed;
    context.messageStart = block.start == 0;
    context.allowEnd = allowEnd;
    context.requireEnd = requireEnd;
    context.names = &block.names;
    context.readings = &m_readings;
    return CHeaderReader(std::move(cells), typedFrom, b - a, context).Best();
}

void CTextRepairer::PutGuess(std::size_t a, const HeaderGuess& guess)
{
    Put(a, guess.fill);
    // Bytes read as the body's first characters are filled as body text.
    for (std::size_t i = 0; i < guess.body.size();) {
        if (!guess.body[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < guess.body.size() && guess.body[j])
            ++j;
        std::fill(m_known.begin() + static_cast<std::ptrdiff_t>(a + i),
                  m_known.begin() + static_cast<std::ptrdiff_t>(a + j), 0);
        FillBody(a + i, a + j);
        i = j;
    }
}

void CTextRepairer::FillHeaderSpan(std::size_t index)
{
    const LostSpan& s = m_spans[index];
    const bool endsHere = m_area[index] == EArea::HeaderEnd;
    if (s.kind == LostSpan::Kind::LostBlock) {
        if (!endsHere || !FillPartHeaderBeforeBase64(s.at, s.at + s.length, m_block[index]))
            FillLostBlockInHeader(s.at, s.at + s.length, endsHere);
        return;
    }
    if (!endsHere && FillFieldNameStart(s.at, s.at + s.length, m_block[index]))
        return;
    if (FillKnownValue(index) && AllKnown(s.at, s.at + s.length))
        return;
    const HeaderGuess guess =
        GuessHeaderBytes(s.at, s.at + s.length, m_block[index], endsHere, endsHere);
    if (guess.found) {
        PutGuess(s.at, guess);
        return;
    }
    for (std::size_t p = s.at; p < s.at + s.length;) {
        std::size_t q = p;
        while (q < s.at + s.length && !Known(q))
            ++q;
        if (q > p)
            FillPlaceholder(p, q);
        p = q + 1;
    }
}

// The most common case, settled without trying every reading: the unknown bytes begin a header
// line, and the rest of a field name and its colon follow them; exactly one known name that long
// ends with that rest.
bool CTextRepairer::FillFieldNameStart(std::size_t a, std::size_t b, std::size_t blockIndex)
{
    const HeaderBlock& block = m_blocks[blockIndex];
    const bool lineStart = a == block.start ? block.startKnown : KnownIs(a - 1, '\n');
    if (!lineStart || !AllKnown(b, b + 1))
        return false;
    std::size_t colon = b;
    while (Known(colon) && IsFieldNameChar(m_text[colon]) && colon - b < 40)
        ++colon;
    if (colon == b || !KnownIs(colon, ':'))
        return false;
    const std::string_view rest = std::string_view(m_text).substr(b, colon - b);
    const std::size_t length = b - a + rest.size();
    std::string_view fit;
    for (const HeaderName& h : kHeaderNames) {
        if (h.name.size() != length || !EqualNoCase(h.name.substr(b - a), rest))
            continue;
        if (!fit.empty())
            return false; // more than one: the full reading decides
        fit = h.name;
    }
    if (fit.empty())
        return false;
    Put(a, fit.substr(0, b - a));
    return true;
}

// Whether candidate fits the text at at: every known byte equal, letters in either case.
bool CTextRepairer::MatchesKnown(std::size_t at, std::string_view candidate) const
{
    if (at + candidate.size() > m_text.size())
        return false;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        if (Known(at + i) && AsciiLower(m_text[at + i]) != AsciiLower(candidate[i]))
            return false;
    }
    return true;
}

// A pointer word inside the value of a field whose values are few, or inside a charset, a name
// or a file name of a MIME part: filled when exactly one value fits (a file name from the other
// of name and filename, which Outlook Express writes alike). False when nothing was filled.
bool CTextRepairer::FillKnownValue(std::size_t index)
{
    const LostSpan& s = m_spans[index];
    const std::size_t a = s.at, b = s.at + s.length;
    std::size_t ls = a;
    while (ls > 0 && Known(ls - 1) && m_text[ls - 1] != '\n' && a - ls <= kMaxLine)
        --ls;
    if (ls > 0 && !KnownIs(ls - 1, '\n'))
        return false; // the line's start is not in sight
    return FillFieldValue(a, b, ls) || FillParamValue(a, b, m_block[index]);
}

// "Name: value" on the line at ls, the unknown bytes a..b among its colon, space and value (and
// perhaps the line end after it and the start of the next line, left to the reading of lines).
bool CTextRepairer::FillFieldValue(std::size_t a, std::size_t b, std::size_t ls)
{
    std::size_t n = ls;
    while (Known(n) && IsFieldNameChar(m_text[n]) && n < a)
        ++n;
    if (n == ls || n > a || !(n == a || KnownIs(n, ':')))
        return false;
    const std::string field = LowerAscii(std::string_view(m_text).substr(ls, n - ls));
    const FieldValues* known = nullptr;
    for (const FieldValues& f : kFieldValues) {
        if (f.field == field)
            known = &f;
    }
    if (known == nullptr)
        return false;
    std::string fit; // what the first fitting reading puts over a..b (and before it)
    for (const std::string_view value : known->values) {
        // The value ends with the line, or with the semicolon of parameters that follow on it
        // or on the folded line after it.
        for (const std::string_view end : {";", ";\r\n", "\r\n"}) {
            const std::string candidate =
                std::string(m_text, ls, n - ls) + ": " + std::string(value) + std::string(end);
            const std::size_t after = ls + candidate.size();
            if (after <= a || !MatchesKnown(ls, candidate))
                continue;
            // What follows must carry on: parameters after a semicolon (on the same line or a
            // folded one), a new field after a line end.
            const bool fold = KnownIs(after, '\t') || KnownIs(after, ' ');
            const bool ok = end == ";"      ? after >= b && (fold || KnownIs(after, '\r'))
                            : end == ";\r\n" ? fold || (after < b && !Known(after))
                                            : !fold && !KnownIs(after, '\r') && !KnownIs(after, '\n');
            if (!ok)
                continue;
            const std::string put = candidate.substr(0, std::min(candidate.size(), b - ls));
            if (!fit.empty() && fit != put)
                return false; // two readings
            fit = put;
        }
    }
    if (fit.empty())
        return false;
    for (std::size_t i = a; i < ls + fit.size(); ++i)
        Put(i, std::string_view(&fit[i - ls], 1));
    return true;
}

// A MIME parameter over a..b: a charset of the known ones, or a name or file name whose other
// (Outlook Express writes both alike) is intact in the same header; filled where exactly one
// fits the known bytes around.
bool CTextRepairer::FillParamValue(std::size_t a, std::size_t b, std::size_t blockIndex)
{
    std::vector<std::string> candidates;
    for (const std::string_view c : kCharsets)
        candidates.push_back("charset=\"" + std::string(c) + "\"");
    // The twin lies in the same part header, near: a few lines away, not far into a long one.
    constexpr std::size_t kNear = 2048;
    const std::size_t start = std::max(m_blocks[blockIndex].start, a > kNear ? a - kNear : 0);
    const std::size_t end = std::min({m_text.size(), FindBlankLine(start), b + kNear});
    for (std::size_t at = start; at + 6 < end; ++at) {
        const bool file = MatchesKnown(at, "filename=\"") && AllKnown(at, at + 10);
        if (!file && !(MatchesKnown(at, "name=\"") && AllKnown(at, at + 6)))
            continue;
        const std::size_t from = at + (file ? 10 : 6);
        const std::size_t to = m_text.find('"', from);
        if (to == kNpos || to > end || to - from > kMaxLine || !AllKnown(from, to + 1))
            continue;
        const std::string value = m_text.substr(from, to - from);
        for (const char* key : {"name=\"", "filename=\""}) {
            const std::string c = key + value + "\"";
            if (std::find(candidates.begin(), candidates.end(), c) == candidates.end())
                candidates.push_back(c);
        }
    }
    // Every placement over the unknown bytes that its known bytes (enough of them) agree with,
    // and what it puts there.
    std::string fill;
    bool found = false;
    for (const std::string& c : candidates) {
        for (std::size_t p = a + 1 >= c.size() ? a + 1 - c.size() : 0; p < b; ++p) {
            if (!MatchesKnown(p, c))
                continue;
            std::size_t agree = 0;
            for (std::size_t i = p; i < p + c.size(); ++i)
                agree += Known(i) ? 1 : 0;
            if (agree < 6 || (p > 0 && Known(p - 1) && IsAlpha(m_text[p - 1])))
                continue;
            std::string put(b - a, '\0');
            for (std::size_t i = a; i < b; ++i)
                put[i - a] = i >= p && i < p + c.size() ? c[i - p] : '\0';
            if (found && put != fill)
                return false; // two readings
            fill = put;
            found = true;
        }
    }
    if (!found)
        return false;
    for (std::size_t i = a; i < b; ++i) {
        if (fill[i - a] != '\0')
            Put(i, std::string_view(&fill[i - a], 1));
    }
    return true;
}

// A field name and its colon at at.
bool CTextRepairer::StartsWithFieldName(std::size_t at) const
{
    std::size_t i = at;
    while (Known(i) && IsFieldNameChar(m_text[i]) && i - at < 80)
        ++i;
    return i > at && KnownIs(i, ':');
}

// A lost block in a header block becomes a field of its own, "X-Mendora-Lost: [...]", so that
// the header stays well-formed (a field whose name it cut holds the notice instead); the rest of
// a line it cut continues that field on a folded line. Where the header ended inside the block,
// the notice opens the body after a blank line.
void CTextRepairer::FillLostBlockInHeader(std::size_t a, std::size_t b, bool headerEndsHere)
{
    const std::size_t n = b - a;
    // The line the block cut: ended where it stands, its name given a colon when the block took it.
    std::size_t ls = a;
    while (ls > 0 && Known(ls - 1) && m_text[ls - 1] != '\n' && a - ls <= kMaxLine)
        --ls;
    const bool lineSeen = ls == 0 ? !m_pieceStart : Known(ls - 1);
    const std::string_view cut = std::string_view(m_text).substr(ls, a - ls);
    const bool nameCut = lineSeen && !cut.empty() && !IsBlank(cut[0]) && cut.find(':') == kNpos &&
                         std::all_of(cut.begin(), cut.end(), IsFieldNameChar);
    std::string prefix;
    if (nameCut)
        prefix = headerEndsHere ? ": [?]\r\n" : ": ";
    else if (a > 0 && Known(a - 1) && m_text[a - 1] == '\r')
        prefix = "\n";
    else if (a > 0 && Known(a - 1) && m_text[a - 1] != '\n')
        prefix = "\r\n";
    std::string suffix = "\r\n";
    if (Known(b)) {
        const char c = m_text[b];
        if (c == '\n')
            suffix = "\r";
        else if (KnownCrLf(b))
            suffix.clear();
        else if (!headerEndsHere && !IsBlank(c) && !StartsWithFieldName(b))
            suffix = "\r\n\t";
    }
    std::string text = headerEndsHere
                           ? "\r\n" + LostNotice(n)
                           : (nameCut ? "" : std::string(kLostFieldName)) + LostNotice(n);
    if (prefix.size() + text.size() + suffix.size() > n) {
        FillNotice(a, b);
        return;
    }
    text.insert(0, prefix);
    text.append(n - text.size() - suffix.size(), ' ');
    text += suffix;
    Put(a, text);
}

// A lost block that took the end of an attachment's part header and the start of its base64
// body. Where the header seen so far is the start of the header Outlook Express writes for an
// attachment (the type and its name, the transfer encoding, the disposition with the file name
// again), the rest of it is known, and it is the right rest when the base64 lines after the
// block then start exactly where the line length puts them: the header's end is put back and
// the body's lost lines are filled, so that the attachment decodes to its full length.
bool CTextRepairer::FillPartHeaderBeforeBase64(std::size_t a, std::size_t b, std::size_t blockIndex)
{
    const std::size_t start = m_blocks[blockIndex].start;
    if (start == 0 || !m_blocks[blockIndex].startKnown || !AllKnown(start, a))
        return false;
    const std::string_view seen = std::string_view(m_text).substr(start, a - start);

    // The base64 lines after the block: a full line ending at the first known line end, and
    // the next line as long.
    std::size_t f = b;
    while (f + 1 < m_text.size() && !KnownCrLf(f))
        ++f;
    if (f + 1 >= m_text.size())
        return false;
    std::size_t g = f + 2;
    while (g < m_text.size() && Known(g) && IsBase64Char(m_text[g]) && m_text[g] != '=')
        ++g;
    const std::size_t lineLength = g - (f + 2);
    if (!KnownCrLf(g) || lineLength < 16 || lineLength % 4 != 0 || f < lineLength ||
        f - lineLength < a)
        return false;
    for (std::size_t i = f - lineLength; i < f; ++i) {
        if (Known(i) && !IsBase64Char(m_text[i]))
            return false;
    }
    const std::size_t period = lineLength + 2;
    const std::size_t lineStart = f - lineLength; // of the line that ends at f

    // The header as Outlook Express writes it for an attachment, from what was seen of it.
    const std::size_t typeAt = seen.find("Content-Type: ");
    const std::size_t nameAt = seen.find(";\r\n\tname=\"");
    if (typeAt != 0 || nameAt == kNpos)
        return false;
    const std::size_t nameFrom = nameAt + 10;
    const std::size_t nameTo = seen.find('"', nameFrom);
    if (nameTo == kNpos)
        return false;
    const std::string head(seen.substr(0, nameTo + 1));
    const std::string_view name = seen.substr(nameFrom, nameTo - nameFrom);
    std::string rest;
    std::size_t fits = 0;
    for (const std::string_view disposition : {"attachment", "inline"}) {
        const std::string header = head + "\r\nContent-Transfer-Encoding: base64\r\n"
                                          "Content-Disposition: " + std::string(disposition) +
                                   ";\r\n\tfilename=\"" + std::string(name) + "\"\r\n\r\n";
        if (header.size() <= seen.size() || header.compare(0, seen.size(), seen) != 0)
            continue;
        const std::size_t bodyStart = a + header.size() - seen.size();
        if (bodyStart > b || bodyStart > lineStart || (lineStart - bodyStart) % period != 0)
            continue;
        ++fits;
        rest = header.substr(seen.size());
    }
    if (fits != 1)
        return false;
    Put(a, rest);
    // The body's lines from its start on, each ending where the next line's period says, up to
    // the first line end after the block (a pointer word there included).
    for (std::size_t i = a + rest.size(); i < f; ++i) {
        if (Known(i))
            continue;
        const std::size_t toStart = (lineStart + period - i) % period; // bytes to a line start
        Put(i, toStart == 2 ? "\r" : toStart == 1 ? "\n" : "A");
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Body bytes

// Adjacent body spans first..last: MIME delimiter lines laid over them, then base64 or the
// stand-ins for what is left.
void CTextRepairer::FillBodySpans(std::size_t first, std::size_t last)
{
    const std::size_t a = m_spans[first].at;
    const std::size_t b = m_spans[last].at + m_spans[last].length;
    std::vector<std::size_t> partStarts;
    for (std::size_t k = first; k <= last; ++k) {
        const std::size_t sa = m_spans[k].at;
        const std::size_t sb = sa + m_spans[k].length;
        const std::optional<Delimiter> d = BestDelimiterOver(sa, sb);
        if (!d)
            continue;
        const std::size_t dEnd = d->at + d->bytes.size();
        const std::size_t from = std::max(d->at, sa);
        const std::size_t to = std::min(dEnd, sb);
        if (from < to)
            Put(from, std::string_view(d->bytes).substr(from - d->at, to - from));
        if (d->opensPart && dEnd < sb)
            partStarts.push_back(dEnd);
    }
    for (std::size_t p = a; p < b;) {
        if (Known(p)) {
            ++p;
            continue;
        }
        std::size_t q = p;
        while (q < b && !Known(q))
            ++q;
        bool done = false;
        if (std::find(partStarts.begin(), partStarts.end(), p) != partStarts.end()) {
            // The lost bytes begin a part's header.
            if (const std::optional<std::size_t> block = BlockStartingAt(p)) {
                const HeaderGuess guess = GuessHeaderBytes(p, q, *block, true, false);
                if (guess.found) {
                    PutGuess(p, guess);
                    done = true;
                }
            }
        }
        if (!done)
            FillBody(p, q);
        p = q;
    }
}

// Unknown body bytes a..b: base64 when the lines around agree, else the stand-ins.
void CTextRepairer::FillBody(std::size_t a, std::size_t b)
{
    if (TryBase64(a, b))
        return;
    auto it =
        std::upper_bound(m_spans.begin(), m_spans.end(), a,
                         [](std::size_t pos, const LostSpan& s) { return pos < s.at + s.length; });
    for (; it != m_spans.end() && it->at < b; ++it) {
        const std::size_t from = std::max(a, it->at);
        const std::size_t to = std::min(b, it->at + it->length);
        if (from >= to)
            continue;
        if (it->kind == LostSpan::Kind::LostBlock)
            FillNotice(from, to);
        else
            FillPlaceholder(from, to);
    }
}

// A delimiter line of a declared boundary ("--BOUNDARY", closing or not, with its line ends)
// whose known bytes around a..b agree with it, the more of them the better.
std::optional<CTextRepairer::Delimiter> CTextRepairer::BestDelimiterOver(std::size_t a,
                                                                         std::size_t b) const
{
    std::optional<Delimiter> best;
    const auto size = static_cast<std::ptrdiff_t>(m_text.size());
    for (const std::string& boundary : m_delimiters) {
        const std::string forms[3] = {"\r\n--" + boundary + "\r\n", "\r\n--" + boundary + "--\r\n",
                                      "\r\n--" + boundary + "--"};
        const std::size_t needB = std::min<std::size_t>(boundary.size(), 6);
        for (int f = 0; f < 3; ++f) {
            const std::string& d = forms[f];
            const auto len = static_cast<std::ptrdiff_t>(d.size());
            for (std::ptrdiff_t o = static_cast<std::ptrdiff_t>(a) - len + 1;
                 o < static_cast<std::ptrdiff_t>(b); ++o) {
                if (o + len > size)
                    break;
                if (f == 2 && o + len != size)
                    continue; // a closing line without its CR LF only at the very end
                std::size_t matched = 0;
                std::size_t matchedB = 0;
                bool ok = true;
                for (std::ptrdiff_t k = 0; k < len && ok; ++k) {
                    const std::ptrdiff_t p = o + k;
                    if (p < 0) {
                        ok = m_pieceStart;
                        continue;
                    }
                    const auto up = static_cast<std::size_t>(p);
                    // The bytes a..b, and unknown ones next to them (a lost block beside a
                    // pointer word), may be anything.
                    if ((up >= a && up < b) || !Known(up))
                        continue;
                    const auto uk = static_cast<std::size_t>(k);
                    ok = m_text[up] == d[uk];
                    if (ok) {
                        ++matched;
                        if (uk >= 4 && uk < 4 + boundary.size())
                            ++matchedB;
                    }
                }
                if (!ok || matchedB < needB)
                    continue;
                // What follows should fit: a part's header field after an opening delimiter, a
                // line end, another delimiter or the end after a closing one.
                const auto after = static_cast<std::size_t>(o + len);
                if (f == 0) {
                    std::size_t i = std::max(after, b);
                    const std::size_t from = i;
                    while (Known(i) && IsFieldNameChar(m_text[i]) && i - from < 80)
                        ++i;
                    matched += KnownIs(i, ':') ? 1 : 0;
                } else if (after >= m_text.size() || KnownCrLf(after) ||
                           (KnownIs(after, '-') && KnownIs(after + 1, '-'))) {
                    ++matched;
                }
                if (best && matched <= best->matched)
                    continue;
                const std::size_t skip = o < 0 ? static_cast<std::size_t>(-o) : 0;
                best = Delimiter{static_cast<std::size_t>(o < 0 ? 0 : o), d.substr(skip), matched,
                                 f == 0};
            }
        }
    }
    return best;
}

// The line at from when it is made of base64 characters only: its length (0 for an empty line),
// with next set past its CR LF; kNpos for any other line.
std::size_t CTextRepairer::Base64LineAt(std::size_t from, std::size_t& next) const
{
    bool closed = false;
    const std::size_t end = LineEnd(from, closed);
    if (!closed || end - from > kMaxLine)
        return kNpos;
    for (std::size_t i = from; i < end; ++i) {
        if (!IsBase64Char(m_text[i]))
            return kNpos;
    }
    next = end + 2;
    return end - from;
}

// Where a base64 body may end: an empty line, a MIME delimiter, the end of the text, or bytes
// nobody knows.
bool CTextRepairer::Base64EndsAt(std::size_t pos) const
{
    if (pos >= m_text.size() || !Known(pos))
        return true;
    return KnownCrLf(pos) || (KnownIs(pos, '-') && KnownIs(pos + 1, '-'));
}

// Whether the text at pos continues base64 lines of lineLength characters, pos being at phase
// (0..lineLength-1 a character's column, lineLength the CR, lineLength + 1 the LF). A shorter
// last line must hold whole groups and be followed by where a base64 body ends.
bool CTextRepairer::Base64ContinuesAt(std::size_t pos, std::size_t phase, std::size_t lineLength,
                                      bool needBreak) const
{
    std::size_t breaks = 0;
    for (std::size_t step = 0; step < 3 * (lineLength + 2); ++step) {
        if (pos >= m_text.size() || !Known(pos))
            return !needBreak || breaks > 0;
        const char c = m_text[pos];
        if (phase < lineLength) {
            if (IsBase64Char(c)) {
                ++phase;
                ++pos;
                continue;
            }
            if (c == '=') {
                std::size_t column = phase;
                while (column < lineLength && column - phase < 2 && KnownIs(pos, '=')) {
                    ++column;
                    ++pos;
                }
                return column % 4 == 0 && KnownCrLf(pos) && Base64EndsAt(pos + 2);
            }
            if (c == '\r' && KnownIs(pos + 1, '\n')) {
                if (phase == 0)
                    return true; // an empty line: the body ended with a full line
                return phase % 4 == 0 && Base64EndsAt(pos + 2);
            }
            return false;
        }
        if (phase == lineLength) {
            if (c != '\r')
                return false;
            phase = lineLength + 1;
            ++pos;
            continue;
        }
        if (c != '\n')
            return false;
        phase = 0;
        ++pos;
        if (++breaks == 2)
            return true;
    }
    return true;
}

// Fills a..b with base64 characters ('A') and CR LF where the line length puts them, when the
// full lines before and after the range agree on that length and on the range's phase.
bool CTextRepairer::TryBase64(std::size_t a, std::size_t b)
{
    const std::size_t size = m_text.size();
    if (a >= b || b >= size || !Known(b))
        return false;
    const std::size_t u = b - a;

    // What the text before tells: the line length and the phase at a.
    enum class ELeft { Open, Column, Full };
    ELeft left = ELeft::Open;
    std::size_t leftLength = 0;
    std::size_t leftPhase = 0;
    std::size_t openChars = 0; // Open: base64 characters before a on a line begun out of sight
    bool openCr = false;       // and a CR after them
    if (a == 0) {
        if (!m_pieceStart)
            return false;
    } else if (Known(a - 1)) {
        const bool cr = m_text[a - 1] == '\r';
        const std::size_t end = cr ? a - 1 : a;
        std::size_t fs = end;
        while (fs > 0 && Known(fs - 1) && m_text[fs - 1] != '\n') {
            --fs;
            if (end - fs > kMaxLine)
                return false;
        }
        for (std::size_t i = fs; i < end; ++i) {
            if (!IsBase64Char(m_text[i]))
                return false;
        }
        const std::size_t lf = end - fs;
        if (fs == 0 || !Known(fs - 1)) {
            if (fs == 0 && !m_pieceStart)
                return false;
            openChars = lf;
            openCr = cr;
        } else {
            if (fs < 2 || !KnownIs(fs - 2, '\r'))
                return false;
            const std::size_t pe = fs - 2;
            std::size_t ps = pe;
            while (ps > 0 && Known(ps - 1) && m_text[ps - 1] != '\n') {
                --ps;
                if (pe - ps > kMaxLine)
                    return false;
            }
            const std::size_t prevLength = pe - ps;
            bool prevBase64 = true;
            for (std::size_t i = ps; i < pe && prevBase64; ++i)
                prevBase64 = IsBase64Char(m_text[i]);
            const bool prevStartSeen = ps > 0 && Known(ps - 1);
            if (prevLength == 0 || (prevBase64 && !prevStartSeen)) {
                // The body's first line (after the blank line), or a line after one cut short.
                if (cr) {
                    if (lf % 4 != 0 || lf < kMinBase64Line)
                        return false;
                    left = ELeft::Full;
                    leftLength = lf;
                    leftPhase = lf + 1;
                } else {
                    left = ELeft::Column;
                    leftPhase = lf;
                }
            } else if (prevBase64) {
                if (prevLength % 4 != 0 || prevLength < kMinBase64Line)
                    return false;
                // The line before that, when base64 too, has the same length.
                if (ps >= 2 && KnownCrLf(ps - 2)) {
                    std::size_t pps = ps - 2;
                    while (pps > 0 && Known(pps - 1) && m_text[pps - 1] != '\n' &&
                           ps - 2 - pps <= kMaxLine)
                        --pps;
                    bool base64 = true;
                    for (std::size_t i = pps; i < ps - 2 && base64; ++i)
                        base64 = IsBase64Char(m_text[i]);
                    if (base64 && pps < ps - 2 && ps - 2 - pps != prevLength)
                        return false;
                }
                left = ELeft::Full;
                leftLength = prevLength;
                if (cr ? lf != leftLength : lf > leftLength)
                    return false;
                leftPhase = cr ? leftLength + 1 : lf;
            } else {
                return false;
            }
        }
    }

    // What the text after tells: the rest of the line the range ends in, and the next lines.
    const bool lfFirst = m_text[b] == '\n';
    std::size_t rest = 0;
    bool restClosed = false;
    std::size_t afterRest = 0;
    if (lfFirst) {
        restClosed = true;
        afterRest = b + 1;
    } else {
        std::size_t i = b;
        while (i < size && Known(i) && (IsBase64Char(m_text[i]) || m_text[i] == '='))
            ++i;
        if (KnownCrLf(i)) {
            restClosed = true;
            rest = i - b;
            afterRest = i + 2;
        } else if (i < size && Known(i)) {
            return false;
        }
    }
    std::size_t rightLength = 0;
    bool restOnFullLine = false;
    if (restClosed) {
        std::size_t next = 0;
        const std::size_t length = Base64LineAt(afterRest, next);
        if (length != kNpos && length > 0) {
            restOnFullLine = true;
            std::size_t next2 = 0;
            const std::size_t length2 = Base64LineAt(next, next2);
            bool followed = length2 != kNpos && length2 > 0;
            if (!followed && Known(next) && IsBase64Char(m_text[next])) {
                // a last line with padding
                bool closed = false;
                const std::size_t end = LineEnd(next, closed);
                followed = closed && end > next && m_text[end - 1] == '=';
            }
            if (followed && length % 4 == 0 && length >= kMinBase64Line)
                rightLength = length;
        }
    }

    std::size_t lineLength = left == ELeft::Full ? leftLength : 0;
    if (rightLength) {
        if (lineLength && lineLength != rightLength)
            return false;
        lineLength = rightLength;
    }
    if (!lineLength)
        return false;
    const std::size_t period = lineLength + 2;
    std::size_t phase = 0;
    if (left != ELeft::Open) {
        phase = leftPhase;
        if (phase > lineLength + 1 || (left == ELeft::Column && phase > lineLength))
            return false;
    } else {
        std::size_t phaseB = 0;
        if (lfFirst)
            phaseB = lineLength + 1;
        else if (restClosed && restOnFullLine && rest <= lineLength)
            phaseB = lineLength - rest;
        else
            return false;
        phase = (phaseB + period - u % period) % period;
        if (openCr ? (phase != lineLength + 1 || openChars > lineLength)
                   : (phase > lineLength || openChars > phase))
            return false;
    }
    const std::size_t phaseA = phase;
    std::string fill(u, 'A');
    for (std::size_t i = 0; i < u; ++i) {
        if (phase == lineLength)
            fill[i] = '\r';
        else if (phase == lineLength + 1)
            fill[i] = '\n';
        phase = (phase + 1) % period;
    }
    if (Base64ContinuesAt(b, phase, lineLength, left != ELeft::Full)) {
        Put(a, fill);
        return true;
    }
    // Or the body ends in the range: its last line is finished with whole groups, then the line
    // end and perhaps the empty line after it.
    if (left != ELeft::Full || phaseA >= lineLength)
        return false;
    for (std::size_t chars = 0; chars < u && phaseA + chars <= lineLength; ++chars) {
        const std::size_t column = phaseA + chars;
        if (column == 0 || column % 4 != 0)
            continue;
        for (const std::string_view end : {"\r\n", "\r\n\r\n"}) {
            for (std::size_t cut = 1; cut <= end.size(); ++cut) {
                // the range holds the first cut bytes of end; the text after it holds the rest
                if (chars + cut != u || m_text.compare(b, end.size() - cut, end.substr(cut)) != 0 ||
                    !AllKnown(b, b + end.size() - cut))
                    continue;
                if (!Base64EndsAt(b + end.size() - cut))
                    continue;
                Put(a, std::string(chars, 'A') + std::string(end.substr(0, cut)));
                return true;
            }
        }
    }
    return false;
}

// The stand-in for unknown bytes of text, after a CR before them has taken an LF and an LF
// after them a CR.
void CTextRepairer::FillPlaceholder(std::size_t a, std::size_t b)
{
    if (a < b && a > 0 && KnownIs(a - 1, '\r')) {
        Put(a, "\n");
        ++a;
    }
    if (a < b && KnownIs(b, '\n')) {
        Put(b - 1, "\r");
        --b;
    }
    Put(a, Placeholder(b - a));
}

// A lost block in text: a notice on lines of its own, padded with spaces to the block's length.
// It holds no '<', '&' or '=', so it reads the same as plain text, in HTML and in quoted-printable.
void CTextRepairer::FillNotice(std::size_t a, std::size_t b)
{
    const std::size_t n = b - a;
    std::string prefix;
    if (a > 0 && Known(a - 1)) {
        if (m_text[a - 1] == '\r')
            prefix = "\n";
        else if (m_text[a - 1] != '\n')
            prefix = "\r\n";
    }
    std::string suffix = "\r\n";
    if (KnownIs(b, '\n'))
        suffix = "\r";
    else if (KnownCrLf(b))
        suffix.clear();
    std::string text = LostNotice(n);
    if (prefix.size() + text.size() + suffix.size() > n)
        text = "[" + std::to_string(n) + " bytes lost]";
    if (prefix.size() + text.size() + suffix.size() > n) {
        FillPlaceholder(a, b);
        return;
    }
    text.insert(0, prefix);
    text.append(n - text.size() - suffix.size(), ' ');
    text += suffix;
    Put(a, text);
}

// What ended the message where its last block held only the pointer word: the rest of a MIME
// closing boundary, the end of an unfinished line, or nothing.
std::string CTextRepairer::FinalCompletion(std::size_t at) const
{
    const std::string_view before = std::string_view(m_text).substr(0, at);
    const auto endsWithLine = [&](const std::string& line) {
        if (before.size() < line.size() || before.substr(before.size() - line.size()) != line)
            return false;
        const std::size_t start = before.size() - line.size();
        return start == 0 || before[start - 1] == '\n';
    };
    // A closing delimiter short of its dashes; one that has them is a line left open.
    for (const std::string& boundary : m_boundaries) {
        const std::string open = "--" + boundary;
        if (endsWithLine(open + "-"))
            return "-\r\n";
        if (endsWithLine(open))
            return "--\r\n";
    }
    if (before.empty() || before.back() == '\n')
        return {};
    return before.back() == '\r' ? "\n" : "\r\n";
}

void CTextRepairer::Run()
{
    if (m_spans.empty())
        return;
    Classify();
    const LostSpan& lastSpan = m_spans.back();
    const bool finalWord = lastSpan.kind == LostSpan::Kind::PointerWord &&
                           lastSpan.at + lastSpan.length == m_text.size();
    const std::size_t count = m_spans.size() - (finalWord ? 1 : 0);
    for (std::size_t i = 0; i < count;) {
        if (m_area[i] != EArea::Body) {
            FillHeaderSpan(i);
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < count && m_area[j + 1] == EArea::Body &&
               m_spans[j + 1].at == m_spans[j].at + m_spans[j].length)
            ++j;
        FillBodySpans(i, j);
        i = j + 1;
    }
    if (finalWord) {
        const std::size_t at = lastSpan.at;
        const std::string tail = FinalCompletion(at);
        m_text.resize(at);
        m_text += tail;
    }
}

} // namespace

std::string RepairLostSpans(std::string text, const std::vector<LostSpan>& spans, bool pieceStart)
{
    CTextRepairer repairer(text, spans, pieceStart);
    repairer.Run();
    return text;
}

std::string PieceHeader(std::string_view text, std::size_t length)
{
    // Delimiter lines: "--" and a boundary-like token, "--" after it on the closing one. The
    // boundary of the last closing line is the outermost; without one, that of the last line.
    std::string boundary;
    bool closing = false;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find("\r\n", pos);
        if (end == kNpos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (line.size() > 2 + 6 && line.substr(0, 2) == "--") {
            line.remove_prefix(2);
            const bool closes = line.size() > 2 && line.substr(line.size() - 2) == "--";
            if (closes)
                line.remove_suffix(2);
            const bool token = line.size() >= 6 && line.size() <= 70 &&
                               std::all_of(line.begin(), line.end(), [](char c) {
                                   return IsAlpha(c) || IsDigit(c) ||
                                          std::string_view("'()+_,-./:=?").find(c) != kNpos;
                               });
            if (token && (closes || !closing)) {
                boundary = line;
                closing = closing || closes;
            }
        }
        pos = end + 2;
    }

    std::string fields = "Subject: Piece of a deleted message\r\n";
    std::string body;
    if (!boundary.empty()) {
        fields += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary +
                  "\"\r\n";
        // A part without header fields is plain text.
        if (!text.starts_with("--" + boundary + "\r\n"))
            body = "--" + boundary + "\r\n\r\n";
    }
    fields += "X-Mendora-Lost: the start of this deleted message was overwritten by later mail";
    // Spaces at the end of the notice make the header as long as the block it stands for.
    const std::size_t rest = fields.size() + 4 + body.size();
    if (rest < length)
        fields.append(length - rest, ' ');
    return fields + "\r\n\r\n" + body;
}

} // namespace mendora
