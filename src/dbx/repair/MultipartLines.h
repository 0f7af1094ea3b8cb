// What the delimiter lines of a text tell of the multipart it belongs to, when the header that
// declared it is lost: the boundaries they give evidence of (a rule of dashes is none), which of
// them is the outermost, and the kind of multipart each one's parts make. The header in front of a
// piece (PieceHeader.cpp) and a lost block in a message's header (HeaderSpans.cpp) give the
// multipart back from them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mendora::repair {

// A line: [from, to) without its line end; next is where the line after it starts.
struct Line {
    std::size_t from;
    std::size_t to;
    std::size_t next;
    bool closed; // it ends with a line end
};
Line LineAt(std::string_view text, std::size_t from);

bool StartsWithNoCase(std::string_view s, std::string_view prefix);

// A line "--B" or "--B--" at the start of a line.
struct DelimiterLine {
    std::size_t at;
    std::size_t next; // the start of the line after it
    std::string_view boundary;
    bool closing;
};

class CMultipartLines {
public:
    explicit CMultipartLines(std::string_view text);

    // The outermost boundary, empty when the text shows none.
    std::string_view Outer() const { return m_outer; }
    // A boundary other than the outermost whose lines stand before end: the multipart that the
    // text before the outermost's first opening line belongs to.
    std::string_view InnerBefore(std::size_t end) const;
    // Where the first opening line of boundary stands; the text's size when none does.
    std::size_t FirstOpening(std::string_view boundary) const;
    // The kind of multipart the parts of boundary make: two text parts are alternatives; parts
    // named by a Content-ID make up a page; anything else is mixed.
    std::string_view Subtype(std::string_view boundary) const;
    // "MIME-Version: 1.0" and a Content-Type field of the outermost multipart (folded before its
    // boundary), each with its line end; empty when the text shows none.
    std::string Fields() const;

private:
    bool Evident(std::string_view boundary) const;
    bool Known(std::string_view boundary) const;

    std::string_view m_text;
    std::vector<DelimiterLine> m_lines;
    std::vector<std::string_view> m_boundaries;
    std::string_view m_outer;
};

} // namespace mendora::repair
