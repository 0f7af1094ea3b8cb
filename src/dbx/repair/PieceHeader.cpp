// The header in front of a piece: a message whose first block (or blocks) is lost. The piece's
// bytes stay as they are; what goes in front makes a mail client read the fields that survived as
// the piece's own, and its MIME parts as parts.
#include "dbx/repair/TextRepair.h"
#include "dbx/repair/Vocabulary.h"

#include <algorithm>
#include <vector>

namespace mendora {

using namespace repair;

namespace {

constexpr std::size_t kMaxHeaderLines = 500;
constexpr std::size_t kMaxHeaderBytes = 65536;
constexpr std::size_t kMaxBoundary = 70; // the longest boundary MIME allows
constexpr std::size_t kMaxDelimiterLines = 4096;

// A line: [from, to) without its line end; next is where the line after it starts.
struct Line {
    std::size_t from;
    std::size_t to;
    std::size_t next;
    bool closed; // it ends with a line end
};

Line LineAt(std::string_view text, std::size_t from)
{
    const std::size_t nl = text.find('\n', from);
    if (nl == kNpos)
        return {from, text.size(), text.size(), false};
    const std::size_t to = nl > from && text[nl - 1] == '\r' ? nl - 1 : nl;
    return {from, to, nl + 1, true};
}

bool IsBoundaryChar(char c)
{
    return IsAlpha(c) || IsDigit(c) || std::string_view("'()+_,-./:=?").find(c) != kNpos;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

// A line "--B" or "--B--" at the start of a line.
struct DelimiterLine {
    std::size_t at;
    std::size_t next; // the start of the line after it
    std::string_view boundary;
    bool closing;
};

std::vector<DelimiterLine> DelimiterLines(std::string_view text)
{
    std::vector<DelimiterLine> found;
    for (std::size_t pos = 0; pos < text.size() && found.size() < kMaxDelimiterLines;) {
        const Line line = LineAt(text, pos);
        std::string_view s = text.substr(line.from, line.to - line.from);
        if (s.size() > 2 && s.size() <= kMaxBoundary + 4 && s.substr(0, 2) == "--") {
            s.remove_prefix(2);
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
class CMultipartLines {
public:
    explicit CMultipartLines(std::string_view text) : m_text(text), m_lines(DelimiterLines(text))
    {
        for (const DelimiterLine& d : m_lines) {
            if (std::find(m_boundaries.begin(), m_boundaries.end(), d.boundary) != m_boundaries.end() ||
                !Evident(d.boundary))
                continue;
            m_boundaries.push_back(d.boundary);
        }
        // The boundary of the last closing line is the outermost; without one, that of the last
        // delimiter line.
        for (auto it = m_lines.rbegin(); it != m_lines.rend() && m_outer.empty(); ++it) {
            if (it->closing && Known(it->boundary))
                m_outer = it->boundary;
        }
        for (auto it = m_lines.rbegin(); it != m_lines.rend() && m_outer.empty(); ++it) {
            if (Known(it->boundary))
                m_outer = it->boundary;
        }
    }

    // The outermost boundary, empty when the text shows none.
    std::string_view Outer() const { return m_outer; }

    // A boundary other than the outermost whose lines stand before the outermost's first
    // opening line: the multipart that the text before it belongs to.
    std::string_view InnerBefore(std::size_t end) const
    {
        for (const DelimiterLine& d : m_lines) {
            if (d.at >= end)
                break;
            if (d.boundary != m_outer && Known(d.boundary))
                return d.boundary;
        }
        return {};
    }

    // Where the first opening line of boundary stands; the text's size when none does.
    std::size_t FirstOpening(std::string_view boundary) const
    {
        for (const DelimiterLine& d : m_lines) {
            if (!d.closing && d.boundary == boundary)
                return d.at;
        }
        return m_text.size();
    }

    // The kind of multipart the parts of boundary make: two text parts are alternatives; parts
    // named by a Content-ID make up a page; anything else is mixed.
    std::string_view Subtype(std::string_view boundary) const
    {
        std::size_t parts = 0;
        bool allText = true;
        bool contentId = false;
        for (const DelimiterLine& d : m_lines) {
            if (d.closing || d.boundary != boundary)
                continue;
            ++parts;
            std::string type;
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
            allText = allText && (type == "text/plain" || type == "text/html");
        }
        if (contentId)
            return "related";
        if (parts > 0 && parts <= 2 && allText)
            return "alternative";
        return "mixed";
    }

private:
    // Evidence that boundary is a MIME boundary and not a rule of dashes: a closing line with an
    // opening one or a boundary that names something, or an opening line with a part's field
    // after it.
    bool Evident(std::string_view boundary) const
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

    bool Known(std::string_view boundary) const
    {
        return std::find(m_boundaries.begin(), m_boundaries.end(), boundary) != m_boundaries.end();
    }

    std::string_view m_text;
    std::vector<DelimiterLine> m_lines;
    std::vector<std::string_view> m_boundaries;
    std::string_view m_outer;
};

// Where a piece begins: inside a header block (the message's or a part's) or in a body.
struct PieceStart {
    bool inHeader = false;
    std::size_t cutEnd = 0;         // the first line's end, its line end included, when it is cut
    std::size_t bodyAt = 0;         // after the header block's blank line
    std::vector<std::string> names; // of the fields that survived whole, lower case
};

PieceStart ReadPieceStart(std::string_view text)
{
    PieceStart p;
    const Line first = LineAt(text, 0);
    const std::string_view firstLine = text.substr(0, first.to);
    if (firstLine.empty() || firstLine.substr(0, 2) == "--")
        return p; // the header ended right before the piece, or a delimiter opens it
    const std::string_view firstName = FieldNameOf(firstLine);
    std::size_t pos = 0;
    if (!IsKnownFieldName(firstName))
        pos = p.cutEnd = first.next;
    bool known = false;
    for (std::size_t n = 0; n < kMaxHeaderLines && pos < text.size() && pos < kMaxHeaderBytes; ++n) {
        const Line line = LineAt(text, pos);
        if (!line.closed)
            return {};
        const std::string_view s = text.substr(line.from, line.to - line.from);
        if (s.empty()) {
            if (!known)
                return {};
            p.inHeader = true;
            p.bodyAt = line.next;
            return p;
        }
        if (!IsHeaderLikeLine(s))
            return {};
        const std::string_view name = FieldNameOf(s);
        if (!name.empty() && !IsBlank(s.front())) {
            known = known || IsKnownFieldName(name);
            p.names.push_back(LowerAscii(name));
        }
        pos = line.next;
    }
    return {};
}

bool Has(const std::vector<std::string>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A header block of a MIME part rather than of the message: only Content- fields.
bool OnlyPartFields(const std::vector<std::string>& names)
{
    return std::all_of(names.begin(), names.end(),
                       [](const std::string& n) { return n.starts_with("content-"); });
}

std::string MultipartFields(std::string_view subtype, std::string_view boundary)
{
    std::string fields = "MIME-Version: 1.0\r\nContent-Type: multipart/";
    fields.append(subtype).append("; boundary=\"").append(boundary).append("\"\r\n");
    return fields;
}

} // namespace

std::string PieceHeader(std::string_view text, PieceOf kind)
{
    const bool deleted = kind == PieceOf::DeletedMessage;
    const std::string_view subject =
        deleted ? "Subject: Piece of a deleted message\r\n" : "Subject: Piece of a message\r\n";
    std::string lost(kLostFieldName);
    lost += deleted ? "the start of this deleted message was overwritten by later mail"
                    : "the start of this message is not in the file";

    const PieceStart start = ReadPieceStart(text);
    const CMultipartLines lines(text);
    const std::string_view outer = lines.Outer();
    // What follows a line of ours when the piece's cut first line comes next: the line end, and
    // a fold unless the cut line is the continuation of a field already.
    const auto foldCut = [&](std::string& out) {
        out += "\r\n";
        if (start.cutEnd > 0 && !IsBlank(text.front()))
            out += '\t';
    };

    std::string out;
    if (start.inHeader && !(OnlyPartFields(start.names) && !outer.empty() &&
                            lines.FirstOpening(outer) >= start.bodyAt)) {
        // The message's own header: its whole fields are the piece's.
        if (!Has(start.names, "subject"))
            out += subject;
        if (!Has(start.names, "content-type") && !outer.empty())
            out += MultipartFields(lines.Subtype(outer), outer);
        out += lost;
        foldCut(out);
        return out;
    }

    out += subject;
    if (!outer.empty())
        out += MultipartFields(lines.Subtype(outer), outer);
    out += lost;
    out += "\r\n\r\n";
    if (outer.empty())
        return out;
    const std::size_t firstOpening = lines.FirstOpening(outer);
    if (firstOpening == 0)
        return out;
    // The text before the first delimiter is the rest of a part whose header is lost.
    out.append("--").append(outer).append("\r\n");
    if (start.inHeader) {
        // The header of that part, cut: its fields stay, its cut first line folds into ours.
        if (start.cutEnd > 0) {
            out += "X-Mendora-Lost: the start of this part is lost";
            foldCut(out);
        }
        return out;
    }
    if (const std::string_view inner = lines.InnerBefore(firstOpening); !inner.empty())
        out.append("Content-Type: multipart/")
            .append(lines.Subtype(inner))
            .append("; boundary=\"")
            .append(inner)
            .append("\"\r\n");
    out += "\r\n";
    return out;
}

bool StartsWithHeaderBlock(std::string_view text)
{
    bool from = false;
    std::size_t pos = 0;
    for (std::size_t n = 0; n < kMaxHeaderLines && pos < text.size() && pos < kMaxHeaderBytes; ++n) {
        const Line line = LineAt(text, pos);
        if (!line.closed)
            return false;
        const std::string_view s = text.substr(line.from, line.to - line.from);
        if (s.empty())
            return n > 0 && from;
        if (n == 0 ? FieldNameOf(s).empty() : !IsHeaderLikeLine(s))
            return false;
        from = from || EqualNoCase(FieldNameOf(s), "From");
        pos = line.next;
    }
    return false;
}

bool LooksLikeMailText(std::string_view text)
{
    // Zero bytes are where the file holds nothing (a stretch of a disk image that is not there);
    // the rest must read as text.
    const auto zeros = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0'));
    const auto control = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u != 0 && u < 0x20 && c != '\t' && c != '\r' && c != '\n';
    }));
    const std::size_t rest = text.size() - zeros;
    return rest > 0 && control * 100 <= rest;
}

} // namespace mendora
