// The header in front of a piece: a message whose first block (or blocks) is lost. The piece's
// bytes stay as they are; what goes in front makes a mail client read the fields that survived as
// the piece's own, and its MIME parts as parts.
#include "dbx/repair/MultipartLines.h"
#include "dbx/repair/TextRepair.h"
#include "dbx/repair/Vocabulary.h"

#include <algorithm>
#include <vector>

namespace mendora {

using namespace repair;

namespace {

constexpr std::size_t kMaxHeaderLines = 500;
constexpr std::size_t kMaxHeaderBytes = 65536;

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
            out += lines.Fields();
        out += lost;
        foldCut(out);
        return out;
    }

    out += subject;
    if (!outer.empty())
        out += lines.Fields();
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
            .append(";\r\n\tboundary=\"")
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
