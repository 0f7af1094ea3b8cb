// A lost block that took the end of a header block, the delimiter line after it and the start of
// the next part's header: the text after the block is the rest of that part header (only
// Content- fields, up to a blank line), and the part's body runs on to a delimiter line. Read as
// the header going on, the message's header would swallow the part's and the part would be
// lost; so the header ends in the block, and the block's end gets back the delimiter line and
// what the rest needs before it: the start of a cut delimiter line, or the field name of a cut
// first line.
#include "dbx/repair/MultipartLines.h"
#include "dbx/repair/Repairer.h"

#include <algorithm>

namespace mendora::repair {

namespace {

constexpr std::size_t kNearPartHeader = 512;
constexpr std::string_view kContentPrefix = "content-";

// The field whose known values hold value (the part of it before a semicolon), a Content- one.
std::string_view ContentFieldOfValue(std::string_view value)
{
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == kNpos)
        return {};
    value = value.substr(first);
    value = value.substr(0, std::min(value.find_first_of("; \t"), value.size()));
    for (const FieldValues& f : kFieldValues) {
        if (!f.field.starts_with(kContentPrefix))
            continue;
        for (const std::string_view v : f.values)
            if (EqualNoCase(v, value))
                return f.field;
    }
    return {};
}

// The known field name that mail writes for the lower-case name.
std::string_view WrittenName(std::string_view lower)
{
    for (const HeaderName& h : kHeaderNames)
        if (EqualNoCase(h.name, lower))
            return h.name;
    return {};
}

} // namespace

std::optional<CTextRepairer::PartRest> CTextRepairer::PartHeaderRestAfter(std::size_t lostEnd) const
{
    if (m_delimiters.empty())
        return std::nullopt;
    // The pointer word of the block after is put back with the rest.
    std::size_t b = lostEnd;
    while (b < m_text.size() && b < lostEnd + 4 && !Known(b))
        ++b;
    const std::size_t blank = FindBlankLine(b);
    if (blank == kNpos || blank <= b || blank - b > kNearPartHeader || !AllKnown(b, blank + 2))
        return std::nullopt;
    const std::string_view rest = std::string_view(m_text).substr(b, blank - b);

    // The lines up to the blank line: the first one cut, the others Content- fields or folds.
    const std::size_t firstEnd = rest.find("\r\n");
    const std::string_view first = rest.substr(0, firstEnd);
    if (first.empty())
        return std::nullopt;
    std::string_view type; // the part's content type where a line gives it
    bool anyField = false;
    for (std::size_t pos = firstEnd + 2; pos < rest.size();) {
        const std::size_t end = rest.find("\r\n", pos);
        const std::string_view line = rest.substr(pos, end - pos);
        if (line.empty())
            return std::nullopt;
        if (!IsBlank(line[0])) {
            const std::string_view name = FieldNameOf(line);
            if (!StartsWithNoCase(name, kContentPrefix))
                return std::nullopt;
            anyField = true;
            if (EqualNoCase(name, "content-type"))
                type = line.substr(name.size() + 1);
        }
        pos = end + 2;
    }

    PartRest part{b, {}};
    // A cut delimiter line: the part header is the lines after it.
    for (const std::string& d : m_delimiters) {
        const std::string line = "--" + d;
        if (first.size() >= 4 && first.size() < line.size() && std::string_view(line).ends_with(first)) {
            if (!anyField || firstEnd + 2 >= rest.size() || IsBlank(rest[firstEnd + 2]))
                return std::nullopt;
            part.head = "\r\n" + line.substr(0, line.size() - first.size());
            return part;
        }
    }

    // Else the first line is the part header's first field, its start cut: the name from the
    // rest of it before the colon, or from the value where the whole name is gone.
    std::string_view name;
    std::size_t kept = 0; // letters of the name the line still has
    const std::size_t colon = first.find(':');
    const bool nameTail =
        colon != kNpos && std::all_of(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(colon), IsFieldNameChar);
    const std::string_view value = nameTail ? first.substr(colon + 1) : first;
    if (nameTail) {
        const std::string_view tail = first.substr(0, colon);
        const auto endsWithTail = [&](std::string_view n) {
            return StartsWithNoCase(n, kContentPrefix) && n.size() >= tail.size() &&
                   EqualNoCase(n.substr(n.size() - tail.size()), tail);
        };
        std::size_t fitting = 0;
        for (const HeaderName& h : kHeaderNames) {
            if (endsWithTail(h.name)) {
                name = h.name;
                ++fitting;
            }
        }
        if (fitting > 1) // two names end so: the value tells which
            name = WrittenName(ContentFieldOfValue(value));
        if (!name.empty() && !endsWithTail(name))
            return std::nullopt;
        kept = tail.size();
    } else if (IsBlank(first[0])) {
        name = WrittenName(ContentFieldOfValue(value));
    }
    if (name.empty())
        return std::nullopt;
    if (EqualNoCase(name, "content-type"))
        type = value;
    // A multipart's header is followed by its own parts' delimiter lines, so the next delimiter
    // line would not tell the part's boundary; and the sentence a multipart's body opens with
    // says the header was a message's.
    const std::size_t typeStart = type.find_first_not_of(" \t");
    if (typeStart != kNpos && StartsWithNoCase(type.substr(typeStart), "multipart/"))
        return std::nullopt;
    if (std::string_view(m_text).substr(blank + 2).starts_with("This is a multi-part message"))
        return std::nullopt;
    // The part's boundary: that of the next delimiter line after its header.
    std::size_t nearest = kNpos;
    const std::string_view boundary = NextDelimiter(blank, nearest);
    // A delimiter line right after the blank line: the header was the multipart's own.
    if (boundary.empty() || nearest == blank)
        return std::nullopt;
    part.head = std::string("\r\n--").append(boundary).append("\r\n");
    part.head.append(name.substr(0, name.size() - kept));
    if (!nameTail)
        part.head += ':';
    return part;
}

bool CTextRepairer::FillPartHeaderRest(std::size_t a, std::size_t lostEnd, std::size_t blockIndex)
{
    const std::optional<PartRest> part = PartHeaderRestAfter(lostEnd);
    if (!part || part->b < a + part->head.size() + 1)
        return false;
    const std::size_t headAt = part->b - part->head.size();
    Put(headAt, part->head);
    FillLostBlockInHeader(a, headAt, true, blockIndex);
    return true;
}

} // namespace mendora::repair
