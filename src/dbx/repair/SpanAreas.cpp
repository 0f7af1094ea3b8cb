// Where the spans lie: the message's header block, the headers of MIME parts, or body text.
#include "dbx/repair/Repairer.h"

#include <algorithm>

namespace mendora::repair {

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
    m_blocks.push_back({start, startKnown, limit, CollectNames(start, limit, startKnown)});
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
            // Unless the pointer word after the lost block ends a line (the LF after it) and can
            // hold the blank line: then the block held header lines, and the text after is the
            // body.
            const LostSpan& last = m_spans[r.last];
            if (endSpan < r.last && last.kind == LostSpan::Kind::PointerWord &&
                KnownIs(last.at + last.length, '\n') &&
                GuessHeaderBytes(last.at, last.at + last.length, blockIndex, true, true).found)
                endSpan = r.last;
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
// The sentence Outlook Express opens a multipart's body with.
constexpr std::string_view kPreamble = "This is a multi-part message in MIME format.";

bool CTextRepairer::EndsInRegion(const Region& r, std::size_t blockIndex) const
{
    const std::size_t b = r.end;
    if (b >= m_text.size())
        return false;
    // A lost block (and the pointer word after it) followed by the rest of a part header: the
    // block held the header's end and the part's start (see PartHeaderRest.cpp).
    for (std::size_t i = r.first; i <= r.last; ++i) {
        const LostSpan& s = m_spans[i];
        if (s.kind != LostSpan::Kind::LostBlock)
            continue;
        if (b - (s.at + s.length) <= 4 && PartHeaderRestAfter(s.at + s.length))
            return true;
        break;
    }
    bool closed = false;
    const std::size_t e = LineEnd(b, closed);
    // A MIME delimiter line stands in no header: the header ended before it, so in the region
    // when the region ends the delimiter's line or nothing but header lines lie between.
    if (closed && IsDelimiterLine(b, e))
        return true;
    // A region that ends a line (its CR in the region, the LF right after) is followed by a
    // whole line: one that cannot stand in a header means the header ended in the region.
    if (KnownIs(b, '\n')) {
        bool nextClosed = false;
        const std::size_t nextEnd = LineEnd(b + 1, nextClosed);
        const std::string_view next = std::string_view(m_text).substr(b + 1, nextEnd - b - 1);
        if (nextClosed && (IsDelimiterLine(b + 1, nextEnd) || (!next.empty() && !IsHeaderLikeLine(next))))
            return true;
    }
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
            if (IsDelimiterLine(pos, lineEnd))
                return true;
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
    if (!single) {
        // The rest of a line after a lost block, then a blank line: the header went on through
        // the block to there (unless the line is the sentence that opens a multipart's body).
        if (closed && e > b && KnownCrLf(e + 2) &&
            !kPreamble.ends_with(std::string_view(m_text).substr(b, e - b)))
            return false;
        return !lineEndsAfter; // a lost block before a line end held header lines
    }
    // A pointer word in the middle of a line lies in a value, unless the line after it is the
    // sentence that opens a multipart's body; one that makes a whole line by itself holds the
    // blank line.
    if (closed && std::string_view(m_text).substr(b, e - b) == kPreamble)
        return true;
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
// whether past its first (partial) line plain header lines run up to a blank line. A pointer
// word may have taken a few bytes of a line; one at a line's start followed by a line that reads
// as body held the blank line.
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
        // The unknown bytes at the line's start, and the known rest of the line up to the next
        // unknown bytes or its end.
        std::size_t from = pos;
        while (from < m_text.size() && !Known(from) && from - pos <= kMaxGuessed)
            ++from;
        if (from - pos > kMaxGuessed || from >= m_text.size())
            return false;
        end = LineEnd(from, closed);
        const std::string_view known = std::string_view(m_text).substr(from, end - from);
        if (from > pos) {
            // The name's start lost, or the blank line and the body's first bytes.
            if (closed && !known.empty() && !IsHeaderLikeLine(known) && !known.starts_with("--"))
                return sawName;
            const std::size_t colon = known.find(':');
            if (colon == kNpos || !std::all_of(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(colon),
                                               IsFieldNameChar))
                return false;
        } else if (!IsHeaderLikeLine(known)) {
            return false;
        } else if (IsKnownFieldName(FieldNameOf(known))) {
            sawName = true;
        }
        // Past a pointer word inside the line to its end.
        while (!closed) {
            std::size_t q = end;
            while (q < m_text.size() && !Known(q) && q - end <= kMaxGuessed)
                ++q;
            if (q - end > kMaxGuessed || q >= m_text.size())
                return false;
            end = LineEnd(q, closed);
        }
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

// Whether the known line [from, to) is "--" and a boundary the text shows, closing or not.
bool CTextRepairer::IsDelimiterLine(std::size_t from, std::size_t to) const
{
    if (to < from + 3 || !KnownIs(from, '-') || !KnownIs(from + 1, '-') ||
        (from > 0 && Known(from - 1) && m_text[from - 1] != '\n'))
        return false;
    std::string_view line = std::string_view(m_text).substr(from + 2, to - from - 2);
    for (const std::string& d : m_delimiters) {
        if (line == d || (line.size() == d.size() + 2 && line.starts_with(d) && line.ends_with("--")))
            return true;
    }
    return false;
}

} // namespace mendora::repair
