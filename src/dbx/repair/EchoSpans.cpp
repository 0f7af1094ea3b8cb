// Header bytes the message says elsewhere. A pointer word that took four bytes of a name, an
// address or an encoded word's charset leaves a gap the header often fills itself: the display
// name and the address say the same name ("Farid Keller" <Farid.Keller@...>), the charset of
// one encoded word is that of the next or the one the message declares, an address's domain is
// that of the other addresses of its field, and an address list is broken between its
// addresses the way the rest of the header folds. A gap is filled only where exactly one reading
// fits; otherwise the reading of the line decides.
#include "dbx/repair/Repairer.h"

#include <algorithm>

namespace mendora::repair {

namespace {

constexpr std::size_t kContext = 16;      // known bytes compared on either side of a gap
constexpr std::size_t kMinSide = 3;       // the least context each side must agree in
constexpr std::size_t kMinContext = 10;   // and both sides together

bool IsAddressField(std::string_view field)
{
    for (const std::string_view f : {"from", "to", "cc", "bcc", "reply-to", "sender"})
        if (EqualNoCase(field, f))
            return true;
    return false;
}

bool EqualWordNoCase(std::string_view a, std::string_view b)
{
    return a.size() >= 2 && EqualNoCase(a, b);
}

} // namespace

// Whether the known bytes at at begin an address: a display name, an encoded word or an angle
// bracket, then an @ on the same line before any colon (a field name's).
bool CTextRepairer::AddressBeginsAt(std::size_t at) const
{
    if (!Known(at))
        return false;
    const char first = m_text[at];
    if (!(first == '"' || first == '<' || first == '=' || IsWordChar(first)))
        return false;
    for (std::size_t p = at; p < m_text.size() && p - at <= kMaxLine && Known(p); ++p) {
        const char c = m_text[p];
        if (c == '@')
            return true;
        if (c == ':' || c == '\r' || c == '\n' || c == ',')
            return false;
    }
    return false;
}

bool CTextRepairer::FillEcho(std::size_t a, std::size_t b, std::size_t blockIndex)
{
    if (b <= a || b - a > kMaxGuessed || b >= m_text.size())
        return false;
    // Words are completed in address fields only: a name is said twice there, where a gap in a
    // date or a number may hold a separator a word would not put back.
    const HeaderBlock& block = m_blocks[blockIndex];
    std::size_t ls = a;
    while (ls > block.start && Known(ls - 1) && m_text[ls - 1] != '\n' && a - ls <= kMaxLine)
        --ls;
    const bool lineSeen = ls > block.start ? KnownIs(ls - 1, '\n') : block.startKnown;
    const bool addresses = lineSeen && IsAddressField(FieldOfLine(ls, block.start));
    return (addresses && (FillAddressBreak(a, b, blockIndex) || FillMailboxEcho(a, b, blockIndex))) ||
           FillEncodedWordStart(a, b) || FillFromContext(a, b, blockIndex) ||
           (addresses && (FillDomain(a, b, blockIndex) || FillWord(a, b, blockIndex) ||
                          FillNameEdge(a, b, blockIndex)));
}

// Where the header's bytes are searched for what a gap held: the message's own header and the
// gap's block, known bytes only, within the repair's budget of bytes compared.
std::vector<std::pair<std::size_t, std::size_t>> CTextRepairer::EchoRanges(std::size_t blockIndex)
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    const auto add = [&](const HeaderBlock& block) {
        if (block.end > block.start && m_echoBudget >= block.end - block.start) {
            m_echoBudget -= block.end - block.start;
            ranges.emplace_back(block.start, block.end);
        }
    };
    if (!m_blocks.empty() && m_blocks.front().start == 0 && blockIndex != 0)
        add(m_blocks.front());
    add(m_blocks[blockIndex]);
    return ranges;
}

// The gap's bytes as the same known bytes around them read elsewhere in the header: every place
// whose bytes before and after agree with the gap's, far enough, must give the same bytes.
bool CTextRepairer::FillFromContext(std::size_t a, std::size_t b, std::size_t blockIndex)
{
    std::size_t left = 0;
    while (left < kContext && left < a && Known(a - 1 - left))
        ++left;
    std::size_t right = 0;
    while (right < kContext && Known(b + right))
        ++right;
    if (left < kMinSide || right < kMinSide || left + right < kMinContext)
        return false;
    const std::size_t n = b - a;
    std::string fit;
    for (const auto& [from, to] : EchoRanges(blockIndex)) {
        for (std::size_t p = from + kMinSide; p + n + kMinSide <= to; ++p) {
            if (p == a || !AllKnown(p, p + n))
                continue;
            std::size_t ml = 0;
            while (ml < left && ml < p - from && Known(p - 1 - ml) && m_text[p - 1 - ml] == m_text[a - 1 - ml])
                ++ml;
            if (ml < kMinSide)
                continue;
            std::size_t mr = 0;
            while (mr < right && p + n + mr < to && Known(p + n + mr) && m_text[p + n + mr] == m_text[b + mr])
                ++mr;
            if (mr < kMinSide || ml + mr < kMinContext)
                continue;
            const std::string_view bytes = std::string_view(m_text).substr(p, n);
            if (!fit.empty() && fit != bytes)
                return false; // two readings
            fit = bytes;
        }
    }
    if (fit.empty())
        return false;
    Put(a, fit);
    return true;
}

// A gap inside a word: the one word of the header that begins and ends with the word's known
// letters and is as long, where a neighbouring word agrees too ("Ines ____au" and
// "Ines.Moreau") or enough of its letters are known.
bool CTextRepairer::FillWord(std::size_t a, std::size_t b, std::size_t blockIndex)
{
    std::size_t ws = a;
    while (ws > 0 && Known(ws - 1) && IsWordChar(m_text[ws - 1]) && a - ws < kMaxEchoWord)
        --ws;
    std::size_t we = b;
    while (Known(we) && IsWordChar(m_text[we]) && we - b < kMaxEchoWord)
        ++we;
    const std::string_view text(m_text);
    const std::string_view prefix = text.substr(ws, a - ws);
    const std::string_view suffix = text.substr(b, we - b);
    const std::size_t length = we - ws;
    if (length > kMaxEchoWord || (ws > 0 && !Known(ws - 1)) || !Known(we))
        return false;

    // The words on either side, across a separator or two.
    const auto wordBefore = [&](std::size_t at, std::size_t floor) {
        std::size_t e = at;
        for (int k = 0; k < 2 && e > floor && Known(e - 1) && !IsWordChar(m_text[e - 1]); ++k)
            --e;
        std::size_t s = e;
        while (s > floor && Known(s - 1) && IsWordChar(m_text[s - 1]))
            --s;
        return text.substr(s, e - s);
    };
    const auto wordAfter = [&](std::size_t at, std::size_t ceiling) {
        std::size_t s = at;
        for (int k = 0; k < 2 && s < ceiling && Known(s) && !IsWordChar(m_text[s]); ++k)
            ++s;
        std::size_t e = s;
        while (e < ceiling && Known(e) && IsWordChar(m_text[e]))
            ++e;
        return text.substr(s, e - s);
    };
    const std::string_view before = wordBefore(ws, 0);
    const std::string_view after = wordAfter(we, m_text.size());
    // A gap that is a whole word must lie where a name's words do, between the quote, space,
    // dot or bracket around them; elsewhere it may hold the separators themselves.
    const char lead = ws > 0 ? m_text[ws - 1] : '\0';
    const char trail = m_text[we];
    if (prefix.empty() && suffix.empty() &&
        (std::string_view("\" \t<.").find(lead) == std::string_view::npos ||
         std::string_view("\" .@>").find(trail) == std::string_view::npos))
        return false;

    // The candidates, each once whatever its case; of a word written in two cases, the one
    // after the same separator as the gap's word (a name after a quote, an address after a
    // bracket).
    struct Candidate {
        std::string fill;
        bool twice = false;
        bool sameLead = false;
        void Note(std::string_view f, bool lead)
        {
            if (fill.empty() || (EqualNoCase(fill, f) && lead && !sameLead)) {
                twice = twice || (!fill.empty() && !EqualNoCase(fill, f));
                fill = f;
                sameLead = lead;
            } else if (!EqualNoCase(fill, f)) {
                twice = true;
            }
        }
    };
    Candidate supportedOne, anyOne;
    for (const auto& [from, to] : EchoRanges(blockIndex)) {
        for (std::size_t s = from; s + length <= to;) {
            if (!Known(s) || !IsWordChar(m_text[s])) {
                ++s;
                continue;
            }
            std::size_t e = s;
            while (e < to && Known(e) && IsWordChar(m_text[e]))
                ++e;
            const std::string_view word = text.substr(s, e - s);
            const std::size_t next = e + 1;
            if (s != ws && word.size() == length && EqualNoCase(word.substr(0, prefix.size()), prefix) &&
                EqualNoCase(word.substr(length - suffix.size()), suffix)) {
                const std::string_view fill = word.substr(prefix.size(), b - a);
                const bool sameLead = s > from && Known(s - 1) && m_text[s - 1] == lead;
                anyOne.Note(fill, sameLead);
                if (EqualWordNoCase(wordBefore(s, from), before) || EqualWordNoCase(wordAfter(e, to), after))
                    supportedOne.Note(fill, sameLead);
            }
            s = std::max(next, s + 1);
        }
    }
    std::string fill;
    if (!supportedOne.fill.empty() && !supportedOne.twice)
        fill = supportedOne.fill;
    else if (supportedOne.fill.empty() && !anyOne.fill.empty() && !anyOne.twice && prefix.size() + suffix.size() >= 3)
        fill = anyOne.fill;
    if (fill.empty())
        return false;
    // A word that begins with a small letter is completed in small letters.
    if (!prefix.empty() && std::none_of(prefix.begin(), prefix.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        std::transform(fill.begin(), fill.end(), fill.begin(), [](char c) { return AsciiLower(c); });
    Put(a, fill);
    return true;
}

// A gap between two addresses of an address list: a comma and a fold (with the angle bracket
// that closed the first address, when the gap took it, and the quote that opens the next one's
// name, when its name is quoted), folded as the header folds its lists elsewhere: a tab, which
// Outlook Express writes, unless the header folds with a space. Letters of the next name the gap
// took after the fold come back as any word's.
bool CTextRepairer::FillAddressBreak(std::size_t a, std::size_t b, std::size_t blockIndex)
{
    const bool space = FoldsWithSpace(blockIndex);
    // Whether the name after the gap is quoted: one quote before its address.
    std::size_t quotes = 0;
    for (std::size_t p = b; Known(p) && p - b <= kMaxLine && m_text[p] != '<' && m_text[p] != '\r'; ++p)
        quotes += m_text[p] == '"' ? 1 : 0;
    std::vector<std::string> folds = {space ? ",\r\n " : ",\r\n\t", space ? ">,\r\n " : ">,\r\n\t"};
    if (quotes == 1) {
        folds.push_back(folds[0] + "\"");
        folds.push_back(folds[1] + "\"");
    }

    std::string fit;
    std::size_t fitAt = 0;
    for (const std::string& fold : folds) {
        const bool closes = fold.front() == '>';
        const bool opens = fold.back() == '"';
        // The fold may begin inside the gap (the letters before it end the address) or end
        // inside it (the letters after it begin the next name).
        for (std::size_t x = a >= fold.size() ? a - fold.size() + 1 : 1; x < b; ++x) {
            const std::size_t end = x + fold.size();
            if (x == 0 || end <= a || (end < b && !opens) || !MatchesKnown(x, fold) ||
                !AddressBeginsAt(std::max(end, b)))
                continue;
            // The bracket, when the fold is to close it, is one the gap took.
            if (closes ? x < a : x > a)
                continue;
            // An address ends before it: its closing bracket, or the address inside the
            // bracket the fold closes.
            const std::size_t known = std::min(x, a);
            if (!Known(known - 1) || (closes ? !InsideAngleBrackets(known) : m_text[x - 1] != '>'))
                continue;
            if (!fit.empty() && (fit != fold || fitAt != x))
                return false;
            fit = fold;
            fitAt = x;
        }
    }
    if (fit.empty())
        return false;
    const std::size_t at = std::max(fitAt, a);
    const std::size_t end = std::min(fitAt + fit.size(), b);
    if (at > a || end < b)
        return TryEdge(a, b, at, std::string_view(fit).substr(at - fitAt, end - at), blockIndex);
    for (std::size_t i = a; i < b; ++i)
        Put(i, std::string_view(fit).substr(i - fitAt, 1));
    return true;
}

// Whether the header block folds its lists with a space rather than a tab.
bool CTextRepairer::FoldsWithSpace(std::size_t blockIndex) const
{
    const HeaderBlock& block = m_blocks[blockIndex];
    std::size_t tabs = 0, spaces = 0;
    for (std::size_t p = block.start; p + 3 < block.end; ++p) {
        if (KnownIs(p, ',') && KnownCrLf(p + 1)) {
            tabs += KnownIs(p + 3, '\t') ? 1 : 0;
            spaces += KnownIs(p + 3, ' ') ? 1 : 0;
        }
    }
    return spaces > tabs;
}

// Puts bytes at at inside the gap a..b and completes the words on either side of them; takes
// it all back when a word does not complete, or when only asked whether they would (keep false).
bool CTextRepairer::TryEdge(std::size_t a, std::size_t b, std::size_t at, std::string_view bytes,
                            std::size_t blockIndex, bool keep)
{
    const std::string text = m_text.substr(a, b - a);
    const std::vector<unsigned char> known(m_known.begin() + static_cast<std::ptrdiff_t>(a),
                                           m_known.begin() + static_cast<std::ptrdiff_t>(b));
    Put(at, bytes);
    const std::size_t after = at + bytes.size();
    const bool fits =
        (at == a || FillWord(a, at, blockIndex)) && (after >= b || FillWord(after, b, blockIndex));
    if (fits && keep)
        return true;
    m_text.replace(a, b - a, text);
    std::copy(known.begin(), known.end(), m_known.begin() + static_cast<std::ptrdiff_t>(a));
    return fits;
}

// Whether the known bytes before at are those of an address opened by an angle bracket on the
// same line and not yet closed.
bool CTextRepairer::InsideAngleBrackets(std::size_t at) const
{
    for (std::size_t p = at; p > 0 && at - p <= kMaxLine && Known(p - 1);) {
        const char c = m_text[--p];
        if (c == '<')
            return p + 1 < at;
        if (c == '>' || c == '"' || c == ' ' || c == ',' || c == '\n' || c == '\r')
            return false;
    }
    return false;
}

// A gap at an edge of a display name or an address: the quote that opens or closes the name,
// or the angle bracket that opens the address, put back where the bytes around can hold nothing
// else, and the word in the rest of the gap completed as any other.
bool CTextRepairer::FillNameEdge(std::size_t a, std::size_t b, std::size_t blockIndex)
{
    if (b - a < 2)
        return false;
    // The quotes on the line before the gap, after the last comma outside them.
    std::size_t quotes = 0;
    for (std::size_t p = a; p > 0 && a - p <= kMaxLine && Known(p - 1);) {
        const char c = m_text[--p];
        if (c == '"')
            ++quotes;
        else if ((c == ',' && quotes % 2 == 0) || c == '\n' || c == ':')
            break;
    }
    // What follows up to the address: " <" after the name's other words, with or without the
    // quote that closes it.
    std::size_t quotesAfter = 0;
    bool addressFollows = false;
    for (std::size_t p = b; Known(p) && p - b <= kMaxLine; ++p) {
        const char c = m_text[p];
        if (c == '<') {
            addressFollows = p > b && m_text[p - 1] == ' ';
            break;
        }
        if (c == '"')
            ++quotesAfter;
        else if (c == ',' || c == '\r' || c == '>' || c == '@')
            break;
    }
    // The quote that closes the name, right before the address.
    if (quotes % 2 == 1 && quotesAfter == 0 && KnownIs(b, ' ') && KnownIs(b + 1, '<'))
        return TryEdge(a, b, b - 1, "\"", blockIndex);
    // The quote that opens a name the rest of which is there, after the fold or the comma.
    if (quotes == 0 && quotesAfter == 1 && addressFollows) {
        if (KnownIs(a - 1, '\t') || KnownIs(a - 1, ' '))
            return TryEdge(a, b, a, "\"", blockIndex);
        if (KnownIs(a - 1, '\n'))
            return TryEdge(a, b, a, FoldsWithSpace(blockIndex) ? " \"" : "\t\"", blockIndex);
    }
    // The address begins in the gap: what is left of the name's end before its bracket, the
    // name's last letters before it, the address's first ones after it.
    if (AddressEndsAfter(b)) {
        const std::string_view opening = quotes % 2 == 1         ? "\" <"
                                         : KnownIs(a - 1, '"') ? " <"
                                         : KnownIs(a - 1, ' ') && KnownIs(a - 2, '"') ? "<"
                                                                                      : "";
        if (opening.empty() || opening.size() > b - a)
            return false;
        std::size_t found = 0, fits = 0;
        for (std::size_t at = a; at + opening.size() <= b; ++at) {
            if (opening.front() != '"' && at != a)
                break; // only a name's quote leaves letters of it before
            if (TryEdge(a, b, at, opening, blockIndex, false)) {
                found = at;
                ++fits;
            }
        }
        return fits == 1 && TryEdge(a, b, found, opening, blockIndex);
    }
    return false;
}

// Whether the known bytes at at run to the end of an address: an @ and then ">", with nothing
// between that an address cannot hold.
bool CTextRepairer::AddressEndsAfter(std::size_t at) const
{
    bool at_ = false;
    for (std::size_t p = at; Known(p) && p - at <= kMaxLine; ++p) {
        const char c = m_text[p];
        if (c == '>')
            return at_;
        if (c == '@')
            at_ = true;
        else if (c == '<' || c == ' ' || c == '"' || c == ',' || c == '\r')
            return false;
    }
    return false;
}

// Unknown bytes of an address in angle brackets stand in as question marks, which an address may
// hold, not the bracketed placeholder, which it may not: a list that holds it still reads, with
// that address marked, instead of losing the address.
void CTextRepairer::KeepAddressReadable(std::size_t a, std::size_t b)
{
    std::size_t open = a;
    while (open > 0 && Known(open - 1) && a - open <= kMaxLine) {
        const char c = m_text[open - 1];
        if (c == '<' || c == '>' || c == '\n' || c == '"')
            break;
        --open;
    }
    if (open == 0 || !KnownIs(open - 1, '<'))
        return;
    std::size_t close = b;
    while (Known(close) && close - b <= kMaxLine && m_text[close] != '>' && m_text[close] != '<' &&
           m_text[close] != '\r' && m_text[close] != '"')
        ++close;
    if (!KnownIs(close, '>'))
        return;
    for (std::size_t i = a; i < b; ++i)
        if (m_text[i] == '[' || m_text[i] == ']')
            m_text[i] = '?';
}

} // namespace mendora::repair
