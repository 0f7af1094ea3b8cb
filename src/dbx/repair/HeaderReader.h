#pragma once

#include "dbx/repair/Vocabulary.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mendora::repair {

inline constexpr std::size_t kLongLine = 60; // a line this long may well be folded

// The reading of a few unknown bytes of a header line. Every way of reading the few unknown bytes of a header line is tried: each byte
// a value character (V), a letter of a field name (N), the colon after it (C), the space after
// the colon or a separator (S), the whitespace that starts a folded line (W), CR (R), LF (F),
// and in fields with MIME parameters a semicolon (Q), a letter of a parameter name (P), the '='
// after it (E) or the quote that opens its value (D). A reading is kept when every line it
// touches is a well-formed header line, a continuation or (where the header may end) the blank
// line. It scores by the field and parameter names it completes or begins; each guessed line
// break, fold or unknown character costs a little, so that without evidence the bytes stay
// unknown characters of the line they are in.

// The best reading of a few unknown header bytes.
struct HeaderGuess {
    bool found = false;
    int score = 0;
    std::string fill;
    std::vector<unsigned char> body; // 1: body text after the header's blank line
};

// Tries every reading of the unknown bytes of a header line (see above) and keeps the best.
class CHeaderReader {
public:
    enum class EStart { Normal, BlockFirst, Unknown };

    // A byte of the line around the unknown bytes.
    struct Cell {
        char c;
        char type; // 0: a byte of the text, else the reading of an unknown byte
    };

    struct Context {
        EStart start;                          // how the first cell's line begins
        bool aboveEndsList;                    // the line above ends with ';' or ',' or is long
        std::size_t leftLength;                // the length of the line before the guessed bytes
        bool paramField;                       // the line belongs to a field with MIME parameters
        bool rightClosed;                      // the cells end with a line end
        bool messageStart;                     // the block is the message's header
        bool allowEnd;                         // the header may end here
        bool requireEnd;                       // the header ends here
        const std::vector<std::string>* names; // fields present in the block, lower case
        std::size_t* readings;                 // how many more readings may be judged
    };

    // cells: the line(s) around; the n bytes from typedFrom are the guessed ones, the unknown
    // among them with type 'V'.
    CHeaderReader(std::vector<Cell> cells, std::size_t typedFrom, std::size_t n,
                  const Context& context);

    HeaderGuess Best();

private:
    struct Line {
        std::size_t from;
        std::size_t to;
        bool closed;
        bool startTyped; // begins after a guessed line break
        bool endTyped;   // ends with one
    };
    struct NameOption {
        std::size_t entry; // in kHeaderNames
        std::size_t from;  // the name's first cell
        std::size_t off;   // letters of the name before that cell (a line begun out of sight)
        int score;
    };
    struct Param {
        std::size_t from; // its first cell
        std::string_view name;
    };

    char TypeOf(std::size_t cell) const { return m_cells[cell].type; }
    bool IsCr(std::size_t i) const
    {
        return m_cells[i].type ? m_cells[i].type == 'R' : m_cells[i].c == '\r';
    }
    bool IsLf(std::size_t i) const
    {
        return m_cells[i].type ? m_cells[i].type == 'F' : m_cells[i].c == '\n';
    }
    bool IsColon(std::size_t i) const
    {
        return m_cells[i].type ? m_cells[i].type == 'C' : m_cells[i].c == ':';
    }
    bool IsBlankCell(std::size_t i) const
    {
        return m_cells[i].type ? (m_cells[i].type == 'S' || m_cells[i].type == 'W')
                               : IsBlank(m_cells[i].c);
    }
    bool IsListEnd(std::size_t i) const
    {
        return m_cells[i].type ? m_cells[i].type == 'Q'
                               : (m_cells[i].c == ';' || m_cells[i].c == ',');
    }
    bool LineEndsList(const Line& line) const
    {
        return line.to > line.from && IsListEnd(line.to - 1);
    }

    bool LocalOk(std::size_t cell) const;
    void Visit(std::size_t k);
    void Judge();
    bool SplitLines();
    void JudgeLine(std::size_t li);
    bool JudgeFieldName(std::size_t li, EStart kind, bool hasTyped, std::size_t& colon);
    void AddNameOptions(const Line& line, EStart kind, std::size_t colon, std::size_t visible);
    void JudgeValue(std::size_t li, std::size_t valueFrom, std::size_t colon);
    void JudgeParams(std::size_t li, std::size_t valueFrom);
    void Keep();

    std::vector<Cell> m_cells;
    std::size_t m_typedFrom;
    std::size_t m_n;
    Context m_context;
    std::vector<std::size_t> m_unknown; // cells of the unknown bytes
    std::string_view m_types;

    // the reading being judged
    std::vector<Line> m_lines;
    std::vector<NameOption> m_options;
    std::vector<Param> m_params;
    std::vector<std::size_t> m_used; // guessed ';' and '=' a parameter accounts for
    std::vector<unsigned char> m_bodyMark;
    bool m_ok = true;
    bool m_afterBlank = false;
    bool m_sawBlank = false;
    bool m_nameLine = false;
    int m_score = 0;

    HeaderGuess m_best;
};


} // namespace mendora::repair
