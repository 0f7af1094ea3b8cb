#include "dbx/repair/HeaderReader.h"

#include <algorithm>

namespace mendora::repair {

namespace {

constexpr int kNameScore = 100;       // a field name put back or begun
constexpr int kLetterScore = 10;      // per visible letter of that name
constexpr int kShapeScore = 30;       // a value whose shape fits a name made only of lost letters
constexpr int kFreshScore = 10;       // a name not yet present in the block
constexpr int kParamScore = 50;       // a MIME parameter name begun
constexpr int kBreakCost = 10;        // a guessed line break
constexpr int kLooseFoldCost = 20;    // a fold after a short line that ends no list
constexpr int kUnknownCost = 1;       // an unknown character

} // namespace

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

} // namespace mendora::repair
