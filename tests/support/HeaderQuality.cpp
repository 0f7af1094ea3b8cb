#include "HeaderQuality.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

namespace mendora::test {

namespace {

constexpr std::size_t kNpos = std::string::npos;

struct Field {
    std::string name; // lower case
    std::size_t begin;
    std::size_t end; // past the line end of its last line
};

struct Block {
    std::size_t begin;
    std::size_t end; // the blank line's CR, or kNpos when the block does not end
    std::vector<Field> fields;
};

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The header block at begin: its field lines up to the blank line.
Block ReadBlock(std::string_view text, std::size_t begin)
{
    Block b{begin, kNpos, {}};
    std::size_t pos = begin;
    while (pos < text.size()) {
        const std::size_t eol = text.find("\r\n", pos);
        if (eol == kNpos)
            break;
        if (eol == pos) {
            b.end = pos;
            break;
        }
        const std::string_view line = text.substr(pos, eol - pos);
        if (line[0] == ' ' || line[0] == '\t') {
            if (!b.fields.empty())
                b.fields.back().end = eol + 2;
        } else {
            const std::size_t colon = line.find(':');
            if (colon == kNpos || colon == 0)
                break; // no header line: the block ends without its blank line
            b.fields.push_back({Lower(line.substr(0, colon)), pos, eol + 2});
        }
        pos = eol + 2;
    }
    return b;
}

// A field's value, unfolded, blanks around it trimmed.
std::string Value(std::string_view text, const Field& f)
{
    std::string v;
    const std::size_t colon = text.find(':', f.begin);
    for (std::size_t i = colon + 1; i < f.end; ++i)
        if (text[i] != '\r' && text[i] != '\n')
            v += text[i] == '\t' ? ' ' : text[i];
    const std::size_t first = v.find_first_not_of(' ');
    const std::size_t last = v.find_last_not_of(' ');
    return first == kNpos ? std::string() : v.substr(first, last - first + 1);
}

std::string ValueOf(std::string_view text, const Block& b, std::string_view name)
{
    for (const Field& f : b.fields)
        if (f.name == name)
            return Value(text, f);
    return {};
}

// A parameter of a structured field value, quotes taken off.
std::string Parameter(std::string_view value, std::string_view name)
{
    const std::string lower = Lower(value);
    for (std::size_t at = lower.find(std::string(name) + "="); at != kNpos;
         at = lower.find(std::string(name) + "=", at + 1)) {
        if (at > 0 && lower[at - 1] != ' ' && lower[at - 1] != ';')
            continue;
        std::string_view v = value.substr(at + name.size() + 1);
        if (!v.empty() && v[0] == '"')
            return std::string(v.substr(1, v.find('"', 1) - 1));
        return std::string(v.substr(0, std::min(v.find(';'), v.size())));
    }
    return {};
}

// What a part header says of the part: its type, its transfer encoding, its file name.
struct PartSays {
    std::string type;
    std::string encoding;
    std::string file;
    bool operator==(const PartSays&) const = default;
};

PartSays Says(std::string_view text, const Block& b)
{
    const std::string type = ValueOf(text, b, "content-type");
    const std::string disposition = ValueOf(text, b, "content-disposition");
    std::string file = Parameter(disposition, "filename");
    if (file.empty())
        file = Parameter(type, "name");
    std::string bare = Lower(type.substr(0, std::min(type.find(';'), type.size())));
    bare.erase(std::remove(bare.begin(), bare.end(), ' '), bare.end());
    return {bare, Lower(ValueOf(text, b, "content-transfer-encoding")), file};
}

// The header blocks of a text: its own, and one after each delimiter line of a boundary it
// declares.
std::vector<Block> Blocks(std::string_view text)
{
    std::vector<Block> blocks = {ReadBlock(text, 0)};
    std::vector<std::string> boundaries;
    for (std::size_t at = text.find("boundary=\""); at != kNpos; at = text.find("boundary=\"", at + 1)) {
        const std::size_t close = text.find('"', at + 10);
        if (close != kNpos)
            boundaries.emplace_back(text.substr(at + 10, close - at - 10));
    }
    for (const std::string& b : boundaries) {
        const std::string opener = "\r\n--" + b + "\r\n";
        for (std::size_t at = text.find(opener); at != kNpos; at = text.find(opener, at + 1))
            blocks.push_back(ReadBlock(text, at + opener.size()));
    }
    return blocks;
}

} // namespace

HeaderQuality MeasureHeaders(const std::string& original, const std::string& row,
                             const std::function<std::ptrdiff_t(std::size_t)>& shiftAt,
                             const std::function<bool(std::size_t)>& survives,
                             const std::function<bool(std::size_t)>& lost)
{
    HeaderQuality q;
    const auto inRow = [&](std::size_t p) -> std::optional<std::size_t> {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(p) + shiftAt(p);
        if (at < 0 || at >= static_cast<std::ptrdiff_t>(row.size()))
            return std::nullopt;
        return static_cast<std::size_t>(at);
    };
    for (const Block& b : Blocks(original)) {
        if (b.end == kNpos)
            continue;
        bool anyLost = false;
        for (std::size_t p = b.begin; p < b.end + 2 && !anyLost; ++p)
            anyLost = lost(p);
        const std::optional<std::size_t> rowBegin = inRow(b.begin);
        const std::optional<std::size_t> rowEnd = inRow(b.end);
        // The row's block at the same place, read from its first byte the file holds.
        std::size_t from = b.begin;
        while (from < b.end && !survives(from))
            ++from;
        const std::optional<std::size_t> rowFrom = inRow(from);
        const Block rowBlock = rowBegin ? ReadBlock(row, *rowBegin) : Block{0, kNpos, {}};
        const bool sameEnd = rowBegin && rowEnd && rowBlock.end == *rowEnd;

        for (const Field& f : b.fields) {
            bool untouched = true;
            for (std::size_t p = f.begin; p < f.end && untouched; ++p)
                untouched = survives(p);
            const std::optional<std::size_t> at = inRow(f.begin);
            if (!untouched || !at || !rowFrom)
                continue;
            ++q.untouchedFields;
            // The same bytes at the same place, standing in a header block that ends where the
            // original's does, and nothing between the block's start and the field ends it.
            const std::string_view bytes = std::string_view(original).substr(f.begin, f.end - f.begin);
            const bool same = row.compare(*at, bytes.size(), bytes) == 0;
            const bool inBlock = row.find("\r\n\r\n", *rowFrom) >= *at &&
                                 (*at == 0 || row.compare(*at - 2, 2, "\r\n") == 0 || *at == *rowFrom);
            // The blank line where the row holds it: past bytes the file lost (a pointer word
            // on it) through the first one it holds.
            std::optional<std::size_t> blank;
            for (std::size_t p = b.end; p < b.end + 8 && !lost(p); ++p) {
                if (!survives(p))
                    continue;
                const std::optional<std::size_t> held = inRow(p);
                if (held && *held >= p - b.end)
                    blank = *held - (p - b.end);
                break;
            }
            const std::size_t rowBlank = row.find("\r\n\r\n", *rowFrom);
            bool ends = blank && row.compare(*blank, 2, "\r\n") == 0 && rowBlank == *blank - 2;
            if (lost(b.end)) {
                // Where in a block later mail took over the header ended, nobody knows: anywhere
                // in the block's place will do.
                const std::size_t lostFrom = b.end / 512 * 512;
                const std::optional<std::size_t> low = inRow(lostFrom > 8 ? lostFrom - 8 : 0);
                const std::optional<std::size_t> high = inRow(lostFrom + 512 + 8);
                ends = low && rowBlank != kNpos && rowBlank >= *low && (!high || rowBlank <= *high);
            }
            q.untouchedFieldsRight += same && inBlock && ends ? 1 : 0;
        }
        if (anyLost || !rowBegin || ValueOf(original, b, "content-type").empty())
            continue;
        ++q.partHeaders;
        const PartSays says = Says(original, b);
        PartSays rowSays = Says(row, rowBlock);
        // A file name whose every mention lost bytes to a pointer word: nothing in the file says
        // them, so the row may keep a stand-in there; it is counted apart.
        bool nameHeld = says.file.empty();
        const std::string quoted = "\"" + says.file + "\"";
        for (std::size_t at = original.find(quoted, b.begin); !nameHeld && at != kNpos && at < b.end;
             at = original.find(quoted, at + 1)) {
            nameHeld = true;
            for (std::size_t p = at; p < at + quoted.size() && nameHeld; ++p)
                nameHeld = survives(p);
        }
        if (!nameHeld) {
            ++q.cutNames;
            q.cutNamesRight += rowSays.file == says.file ? 1 : 0;
            rowSays.file = says.file;
        }
        q.partHeadersRight += sameEnd && rowSays == says ? 1 : 0;
    }
    return q;
}

} // namespace mendora::test
