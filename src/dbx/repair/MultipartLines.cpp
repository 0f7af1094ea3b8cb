/*
 * Finds the lines of a text that read as MIME delimiter lines and, from them alone, works out
 * which boundaries are real, which is the outermost, and what multipart subtype each one's parts
 * suggest. The constructor scans the text once into m_lines, in text order, and the queries walk
 * that list. Evident rejects rules of dashes before a boundary is kept, and Known accepts only
 * kept boundaries. The object holds views into the text, so the text must outlive it.
 */
#include "dbx/repair/MultipartLines.h"

#include "dbx/repair/Vocabulary.h"

#include <algorithm>

namespace mendora::repair {

namespace {

constexpr std::size_t kMaxBoundary = 70; // the longest boundary MIME allows
constexpr std::size_t kMaxDelimiterLines = 4096;

} // namespace

Line LineAt(std::string_view text, std::size_t from)
{
    const std::size_t nl = text.find('\n', from);
    if (nl == kNpos)
        return {from, text.size(), text.size(), false};
    // A CR before the LF is left out of the line, so "--B\r\n" and "--B\n" give the same boundary;
    // next still points past the LF.
    const std::size_t to = nl > from && text[nl - 1] == '\r' ? nl - 1 : nl;
    return {from, to, nl + 1, true};
}

namespace {

bool IsBoundaryChar(char c)
{
    return IsAlpha(c) || IsDigit(c) || std::string_view("'()+_,-./:=?").find(c) != kNpos;
}

std::vector<DelimiterLine> DelimiterLines(std::string_view text)
{
    std::vector<DelimiterLine> found;
    for (std::size_t pos = 0; pos < text.size() && found.size() < kMaxDelimiterLines;) {
        const Line line = LineAt(text, pos);
        std::string_view s = text.substr(line.from, line.to - line.from);
        // At most 74 characters: two leading dashes, a boundary of up to 70, and two closing
        // dashes.
        if (s.size() > 2 && s.size() <= kMaxBoundary + 4 && s.substr(0, 2) == "--") {
            s.remove_prefix(2);
            // The size test means "----" is read as an opening line with boundary "--", while
            // "--ab--" is a closing line with boundary "ab".
            const bool closing = s.size() > 2 && s.substr(s.size() - 2) == "--";
            if (closing)
                s.remove_suffix(2);
            if (!s.empty() && std::all_of(s.begin(), s.end(), IsBoundaryChar))
                found.push_back({line.from, line.next, s, closing});
        }
        pos = line.next;
    }
    return found;
}

// What the delimiter lines of a text show: the boundaries they give evidence of, the outermost.

} // namespace

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}


// Evident reads only m_lines, so it can run while m_boundaries fills; the outermost is picked
// afterwards because Known needs the full list.
CMultipartLines::CMultipartLines(std::string_view text) : m_text(text), m_lines(DelimiterLines(text))
{
    for (const DelimiterLine& d : m_lines) {
        if (std::find(m_boundaries.begin(), m_boundaries.end(), d.boundary) != m_boundaries.end() ||
            !Evident(d.boundary))
            continue;
        m_boundaries.push_back(d.boundary);
    }
    // A boundary a part's header declares in the text is an inner one. Of the others, the one of
    // the last closing line is the outermost; without one, that of the last delimiter line.
    const auto declared = [&](std::string_view boundary) {
        const std::string key = "boundary=\"" + std::string(boundary) + "\"";
        return m_text.find(key) != std::string_view::npos;
    };
    // The first pass skips boundaries declared as boundary="B" in the text. The second pass allows
    // them, so a text whose only known boundaries are declared still gets an outermost.
    for (const bool outerOnly : {true, false}) {
        for (auto it = m_lines.rbegin(); it != m_lines.rend() && m_outer.empty(); ++it) {
            if (it->closing && Known(it->boundary) && !(outerOnly && declared(it->boundary)))
                m_outer = it->boundary;
        }
        for (auto it = m_lines.rbegin(); it != m_lines.rend() && m_outer.empty(); ++it) {
            if (Known(it->boundary) && !(outerOnly && declared(it->boundary)))
                m_outer = it->boundary;
        }
    }
}

std::string_view CMultipartLines::InnerBefore(std::size_t end) const
{
    // Because m_lines is in text order, this returns the earliest qualifying boundary.
    for (const DelimiterLine& d : m_lines) {
        if (d.at >= end)
            break;
        if (d.boundary != m_outer && Known(d.boundary))
            return d.boundary;
    }
    return {};
}

std::size_t CMultipartLines::FirstOpening(std::string_view boundary) const
{
    for (const DelimiterLine& d : m_lines) {
        if (!d.closing && d.boundary == boundary)
            return d.at;
    }
    return m_text.size();
}

std::string_view CMultipartLines::Subtype(std::string_view boundary) const
{
    std::size_t parts = 0;
    bool allText = true;
    bool contentId = false;
    // Example: two opening lines of B, followed by "Content-Type: text/plain; charset=x" and
    // "Content-Type: TEXT/HTML", give parts 2, both text, so "alternative". A Content-ID line in
    // any part wins over that.
    for (const DelimiterLine& d : m_lines) {
        if (d.closing || d.boundary != boundary)
            continue;
        ++parts;
        std::string type;
        // Reads at most 32 lines after each opening line and stops at the blank line ending the
        // part header; the last Content-Type seen wins.
        for (std::size_t pos = d.next, n = 0; pos < m_text.size() && n < 32; ++n) {
            const Line line = LineAt(m_text, pos);
            const std::string_view s = m_text.substr(line.from, line.to - line.from);
            if (s.empty())
                break;
            if (StartsWithNoCase(s, "content-type:")) {
                std::string_view v = s.substr(13);
                while (!v.empty() && IsBlank(v.front()))
                    v.remove_prefix(1);
                type = LowerAscii(v.substr(0, std::min(v.find(';'), v.size())));
            }
            contentId = contentId || StartsWithNoCase(s, "content-id:");
            pos = line.next;
        }
        // A part with no Content-Type leaves type empty, which makes the result "mixed".
        allText = allText && (type == "text/plain" || type == "text/html");
    }
    if (contentId)
        return "related";
    if (parts > 0 && parts <= 2 && allText)
        return "alternative";
    return "mixed";
}

std::string CMultipartLines::Fields() const
{
    if (m_outer.empty())
        return {};
    // Folded the way Outlook Express writes it.
    std::string fields = "MIME-Version: 1.0\r\nContent-Type: multipart/";
    fields.append(Subtype(m_outer)).append(";\r\n\tboundary=\"").append(m_outer).append("\"\r\n");
    return fields;
}

// Evidence that boundary is a MIME boundary and not a rule of dashes: a closing line with an
// opening one or a boundary that names something, or an opening line with a part's field after
// it.
bool CMultipartLines::Evident(std::string_view boundary) const
{
    std::size_t opening = 0, closing = 0;
    bool field = false;
    for (const DelimiterLine& d : m_lines) {
        if (d.boundary != boundary)
            continue;
        (d.closing ? closing : opening) += 1;
        if (!d.closing)
            field = field || StartsWithNoCase(m_text.substr(d.next), "content-");
    }
    const auto named = std::count_if(boundary.begin(), boundary.end(),
                                     [](char c) { return IsAlpha(c) || IsDigit(c); }) >= 4;
    return (closing >= 1 && (opening >= 1 || named)) || (opening >= 1 && field);
}

bool CMultipartLines::Known(std::string_view boundary) const
{
    return std::find(m_boundaries.begin(), m_boundaries.end(), boundary) != m_boundaries.end();
}

} // namespace mendora::repair
