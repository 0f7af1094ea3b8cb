// The MIME boundaries a text declares, and the delimiter lines that show boundaries whose
// declaration is lost.
#include "dbx/repair/Repairer.h"

#include <algorithm>

namespace mendora::repair {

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

// The boundary of the first intact delimiter line ("\r\n--" and a boundary the text shows) at
// or after from, and where it begins; empty when none follows.
std::string_view CTextRepairer::NextDelimiter(std::size_t from, std::size_t& at) const
{
    std::string_view boundary;
    at = kNpos;
    for (const std::string& d : m_delimiters) {
        const std::size_t found = m_text.find("\r\n--" + d, from);
        if (found != kNpos && found < at && AllKnown(found, found + 4 + d.size())) {
            at = found;
            boundary = d;
        }
    }
    return boundary;
}

} // namespace mendora::repair
