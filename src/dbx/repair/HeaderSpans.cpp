// Header bytes: a pointer word read with the line around it, a known value or name put back, a
// lost block turned into a field of its own.
#include "dbx/repair/MultipartLines.h"
#include "dbx/repair/Repairer.h"

#include <algorithm>

namespace mendora::repair {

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

// A line end put over unknown bytes after a stand-in, on a line whose quoted value is still
// open: the stand-in's last byte closes the quote, so that the value ends with the line.
void CTextRepairer::CloseOpenQuotes(std::size_t a, std::size_t b)
{
    for (std::size_t i = a + 1; i + 1 < b; ++i) {
        if (m_text[i] != '\r' || m_text[i + 1] != '\n' || m_text[i - 1] != '?')
            continue;
        std::size_t ls = i;
        while (ls > 0 && Known(ls - 1) && m_text[ls - 1] != '\n' && i - ls <= kMaxLine)
            --ls;
        const auto quotes = std::count(m_text.begin() + static_cast<std::ptrdiff_t>(ls),
                                       m_text.begin() + static_cast<std::ptrdiff_t>(i - 1), '"');
        if (quotes % 2 == 1)
            m_text[i - 1] = '"';
    }
}

void CTextRepairer::PutGuess(std::size_t a, const HeaderGuess& guess)
{
    Put(a, guess.fill);
    CloseOpenQuotes(a, a + guess.fill.size());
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
        // A delimiter line the body begins with first (its line end before it), then the rest.
        if (const std::optional<Delimiter> d = BestDelimiterOver(a + i, a + j)) {
            const std::size_t from = std::max(d->at, a + i);
            const std::size_t to = std::min(d->at + d->bytes.size(), a + j);
            if (from < to)
                Put(from, std::string_view(d->bytes).substr(from - d->at, to - from));
        }
        for (std::size_t p = a + i; p < a + j;) {
            std::size_t q = p;
            while (q < a + j && !Known(q))
                ++q;
            if (q > p)
                FillBody(p, q);
            p = q + 1;
        }
        i = j;
    }
}

void CTextRepairer::FillHeaderSpan(std::size_t index)
{
    const LostSpan& s = m_spans[index];
    const bool endsHere = m_area[index] == EArea::HeaderEnd;
    if (AllKnown(s.at, s.at + s.length))
        return; // put back with the span before it
    if (s.kind == LostSpan::Kind::LostBlock) {
        // The pointer word right after the block holds the header's end, its LF after it: its
        // last three bytes are the line end and the blank line's CR, its first one the end of
        // the line the block cut, which the notice's field takes.
        if (!endsHere && index + 1 < m_spans.size()) {
            const LostSpan& word = m_spans[index + 1];
            const std::size_t wordEnd = word.at + word.length;
            if (word.kind == LostSpan::Kind::PointerWord && word.at == s.at + s.length &&
                word.length >= 3 && m_area[index + 1] == EArea::HeaderEnd && KnownIs(wordEnd, '\n')) {
                Put(wordEnd - 3, "\r\n\r");
                FillLostBlockInHeader(s.at, wordEnd - 3, false, m_block[index]);
                return;
            }
        }
        if (FillPartStartInLostBlock(s.at, s.at + s.length))
            return;
        if (endsHere && FillPartHeaderRest(s.at, s.at + s.length, m_block[index]))
            return;
        if (!endsHere || !FillPartHeaderBeforeBase64(s.at, s.at + s.length, m_block[index]))
            FillLostBlockInHeader(s.at, s.at + s.length, endsHere, m_block[index]);
        return;
    }
    if (FillBlankBeforeDelimiter(s.at, s.at + s.length))
        return;
    if (!endsHere && FillFieldNameStart(s.at, s.at + s.length, m_block[index]))
        return;
    if (FillKnownValue(index) && AllKnown(s.at, s.at + s.length))
        return;
    if (!endsHere && FillEcho(s.at, s.at + s.length, m_block[index]) && AllKnown(s.at, s.at + s.length))
        return;
    const HeaderGuess guess =
        GuessHeaderBytes(s.at, s.at + s.length, m_block[index], endsHere, endsHere);
    if (guess.found) {
        PutGuess(s.at, guess);
    } else if (!FillBrokenLineEnd(s.at, s.at + s.length, endsHere)) {
        for (std::size_t p = s.at; p < s.at + s.length;) {
            std::size_t q = p;
            while (q < s.at + s.length && !Known(q))
                ++q;
            if (q > p)
                FillPlaceholder(p, q);
            p = q + 1;
        }
    }
    KeepAddressReadable(s.at, s.at + s.length);
}

// Where no reading of the bytes fits, the line ends the bytes must hold: the header's end after
// a closed line when the body follows (the blank line opens the bytes, the body's first bytes
// stay unknown), or the end of a line that a known field follows. A placeholder alone would
// end the header a line late or join two fields.
bool CTextRepairer::FillBrokenLineEnd(std::size_t a, std::size_t b, bool endsHere)
{
    if (b - a < 2 || b - a > kMaxGuessed || !Known(b))
        return false;
    if (endsHere) {
        if (a < 2 || !KnownCrLf(a - 2) || KnownIs(b, '\n'))
            return false;
        Put(a, "\r\n");
        if (b > a + 2)
            FillBody(a + 2, b);
        return true;
    }
    if (a == 0 || !Known(a - 1) || m_text[a - 1] == '\n' || !StartsWithFieldName(b))
        return false;
    std::size_t colon = b;
    while (m_text[colon] != ':')
        ++colon;
    if (!IsKnownFieldName(std::string_view(m_text).substr(b, colon - b)))
        return false;
    Put(a, std::string(b - a - 2, '?') + "\r\n");
    CloseOpenQuotes(a, b);
    return true;
}

// A header that ends where a delimiter line of the message's boundaries follows: the bytes take
// the blank line and the line's start ("\r\n--"), which no header line may begin with.
bool CTextRepairer::FillBlankBeforeDelimiter(std::size_t a, std::size_t b)
{
    const std::optional<Delimiter> d = BestDelimiterOver(a, b);
    if (!d || d->at < 2 || d->at + 4 < b || d->at > a + 2)
        return false;
    // The line before ends, in the known bytes or in the gap; the delimiter's own CR LF opens
    // the blank line.
    const std::size_t lineEnd = d->at - 2;
    for (std::size_t i = lineEnd; i < d->at; ++i)
        if (i < a ? !KnownIs(i, "\r\n"[i - lineEnd]) : !(i < b || KnownIs(i, "\r\n"[i - lineEnd])))
            return false;
    for (std::size_t i = a; i < b; ++i)
        Put(i, i < d->at ? std::string_view("\r\n").substr(i - lineEnd, 1)
                         : std::string_view(d->bytes).substr(i - d->at, 1));
    return true;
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
    // The field's name as far as it is seen; when the bytes took its end, every known name that
    // begins so is tried.
    const std::string seen = LowerAscii(std::string_view(m_text).substr(ls, n - ls));
    std::string fit; // what the first fitting reading puts over a..b (and before it)
    for (const FieldValues& known : kFieldValues) {
        if (n == a ? !known.field.starts_with(seen) : known.field != seen)
            continue;
        // The name as the text writes it, its lost letters from the known name as mail writes
        // it.
        std::string name(m_text, ls, n - ls);
        std::string_view written = known.field;
        for (const HeaderName& h : kHeaderNames)
            if (EqualNoCase(h.name, known.field))
                written = h.name;
        for (std::size_t k = name.size(); k < written.size(); ++k)
            name += written[k];
        for (const std::string_view value : known.values) {
            // A part whose text holds no 8-bit byte was not sent as 8bit.
            if (known.field == "content-transfer-encoding" && (value == "8bit" || value == "binary") &&
                !EightBitAfterHeader(b))
                continue;
            // The value ends with the line, or with the semicolon of parameters that follow on
            // it or on the folded line after it, or with the header.
            for (const std::string_view end : {";", ";\r\n", "\r\n", "\r\n\r\n"}) {
                const std::string candidate = name + ": " + std::string(value) + std::string(end);
                const std::size_t after = ls + candidate.size();
                if (after <= a || !MatchesKnown(ls, candidate))
                    continue;
                // What follows must carry on: parameters after a semicolon (on the same line or
                // a folded one), a new field after a line end (bytes still unknown then begin a
                // line, which a blank cannot go on), the body after the header's end.
                const bool fold = KnownIs(after, '\t') || KnownIs(after, ' ');
                const bool newField =
                    after < b ? Known(b) && IsFieldNameChar(m_text[b])
                              : Known(after) && IsFieldNameChar(m_text[after]);
                const bool ok = end == ";"          ? after >= b && (fold || KnownIs(after, '\r'))
                                : end == ";\r\n"     ? fold || (after < b && !Known(after) && Known(b) &&
                                                             IsFieldNameChar(m_text[b]))
                                : end == "\r\n"       ? newField
                                                      : after >= b;
                if (!ok)
                    continue;
                const std::string put = candidate.substr(0, std::min(candidate.size(), b - ls));
                if (!fit.empty() && fit != put)
                    return false; // two readings
                fit = put;
            }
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
void CTextRepairer::FillLostBlockInHeader(std::size_t a, std::size_t b, bool headerEndsHere,
                                          std::size_t blockIndex)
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
    // The message's own header that names no content type, over a body whose delimiter lines
    // show a multipart: the block held the Content-Type field, which they give back.
    const HeaderBlock& block = m_blocks[blockIndex];
    std::string fields;
    if (block.start == 0 && !nameCut &&
        std::find(block.names.begin(), block.names.end(), "content-type") == block.names.end())
        fields = CMultipartLines(m_text).Fields();
    std::string text = headerEndsHere
                           ? fields + "\r\n" + LostNotice(n)
                           : (nameCut ? "" : fields + std::string(kLostFieldName)) + LostNotice(n);
    if (prefix.size() + text.size() + suffix.size() > n) {
        FillNotice(a, b);
        return;
    }
    text.insert(0, prefix);
    const std::size_t room = n - text.size() - suffix.size();
    // Spaces keep every byte after the block at its place; in a header line they are padding,
    // which the text may drop once it is repaired (see RepairLostSpans).
    if (!headerEndsHere && room > 0)
        m_padding.emplace_back(a + text.size(), room);
    text.append(room, ' ');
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

// Whether the body after the header block that holds position at (up to the next delimiter
// line, in its first 4 KiB) holds a byte of 8 bits.
bool CTextRepairer::EightBitAfterHeader(std::size_t at) const
{
    constexpr std::size_t kLook = 4096;
    const std::size_t body = FindBlankLine(at);
    if (body == kNpos)
        return true; // nothing to tell by
    const std::size_t end = std::min({m_text.size(), body + kLook, m_text.find("\r\n--", body + 2)});
    for (std::size_t i = body; i < end; ++i) {
        if (Known(i) && static_cast<unsigned char>(m_text[i]) >= 0x80)
            return true;
    }
    return false;
}

namespace {

// The type a file name's extension tells, as Outlook Express names it.
std::string_view TypeOfFile(std::string_view name)
{
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},  {".gif", "image/gif"},
        {".png", "image/png"},          {".bmp", "image/bmp"},    {".pdf", "application/pdf"},
        {".doc", "application/msword"}, {".zip", "application/x-zip-compressed"},
        {".xls", "application/vnd.ms-excel"},
    };
    for (const auto& [extension, type] : kTypes) {
        if (name.size() > extension.size() &&
            EqualNoCase(name.substr(name.size() - extension.size()), extension))
            return type;
    }
    return "application/octet-stream";
}

} // namespace

// A lost block that took a MIME delimiter line and the start of the part header after it, the
// rest of that header (with the file name) and the part's base64 lines following it: the header
// as Outlook Express writes it for an attachment is put back at the block's end, so that the
// part is a part again and the attachment decodes. Its type, where the block took it, is the one
// the file name tells.
bool CTextRepairer::FillPartStartInLostBlock(std::size_t a, std::size_t lostEnd)
{
    constexpr std::size_t kNearHeader = 512;
    // The pointer word of the block after is part of what is put back.
    std::size_t b = lostEnd;
    while (b < m_text.size() && b < lostEnd + 4 && !Known(b))
        ++b;
    const std::size_t blank = FindBlankLine(b);
    if (blank == kNpos || blank - b > kNearHeader || !AllKnown(b, blank + 2))
        return false;
    std::size_t next = 0;
    const std::size_t base64 = Base64LineAt(blank + 2, next);
    if (base64 == kNpos || base64 < 16)
        return false;
    // The file name: the quoted value the rest ends with (its key perhaps lost too).
    const std::string_view rest = std::string_view(m_text).substr(b, blank - b);
    if (rest.size() < 3 || !rest.ends_with("\"\r\n"))
        return false;
    const std::size_t nameStart = rest.rfind('"', rest.size() - 4);
    if (nameStart == kNpos || rest.compare(nameStart, 1, "\"") != 0)
        return false;
    const std::string_view name = rest.substr(nameStart + 1, rest.size() - 3 - nameStart - 1);
    if (name.empty() || name.find_first_of("\r\n\t") != kNpos)
        return false;
    // The part's boundary: that of the next delimiter line after its body.
    std::size_t nearest = kNpos;
    const std::string_view boundary = NextDelimiter(blank, nearest);
    if (boundary.empty())
        return false;
    std::vector<std::string_view> types = {TypeOfFile(name)};
    for (const FieldValues& f : kFieldValues)
        if (f.field == "content-type")
            types.insert(types.end(), f.values.begin(), f.values.end());
    std::string fit;
    for (const std::string_view type : types) {
        for (const std::string_view disposition : {"attachment", "inline"}) {
            std::string header = "\r\n--";
            header.append(boundary).append("\r\nContent-Type: ").append(type);
            header.append(";\r\n\tname=\"").append(name).append("\"\r\nContent-Transfer-Encoding: base64\r\n");
            header.append("Content-Disposition: ").append(disposition).append(";\r\n\tfilename=\"");
            header.append(name).append("\"\r\n");
            if (header.size() <= rest.size() || !header.ends_with(rest))
                continue;
            const std::string put = header.substr(0, header.size() - rest.size());
            if (fit.empty())
                fit = put; // the type the name tells first
            else if (fit != put && type != types.front())
                break;
        }
        if (!fit.empty())
            break;
    }
    // Room for the notice of what else the block held.
    if (fit.empty() || fit.size() + 80 > b - a)
        return false;
    Put(b - fit.size(), fit);
    FillNotice(a, b - fit.size());
    return true;
}

} // namespace mendora::repair
