// The repairer of one text and the state it keeps while it fills the spans; its work is spread
// over the files of this folder by concern (see TextRepair.cpp for the map).
#pragma once

#include "dbx/repair/HeaderReader.h"
#include "dbx/repair/TextRepair.h"
#include "dbx/repair/Vocabulary.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mendora::repair {

inline constexpr std::size_t kMinBase64Line = 8; // shorter runs of letters prove nothing
inline constexpr std::size_t kMaxGuessed = 4;    // header bytes are guessed for pointer words only
inline constexpr std::size_t kLeftCap = 160;     // header context kept before a guessed stretch
inline constexpr std::size_t kRightCap = 120;    // and after it
inline constexpr std::size_t kLookAheadLines = 64;
inline constexpr std::size_t kReadings = 100000;  // header readings judged for any text (see m_readings)
inline constexpr std::size_t kMaxHeader = 65536;  // a header block longer than this is none
inline constexpr std::size_t kMaxBoundaries = 16; // multipart boundaries a text is taken to declare
inline constexpr std::size_t kBlockLength = 512;  // what a lost block takes of the text
inline constexpr std::size_t kEchoBytes = 1 << 20;  // header bytes searched for gaps in any text
inline constexpr std::size_t kMaxEchoWord = 40;     // longer runs of letters are no names

// The repair of one text, in this order: the MIME boundaries it declares (a declaration a
// pointer word cut is put back from the delimiter lines that use it); where each span lies (the
// message's header block, the header of a MIME part, or body text, found with the span bytes
// unknown); then span by span: header bytes by reading the line, body bytes as a delimiter
// line, base64 lines, or a stand-in; and last a pointer word at the very end of the text.
class CTextRepairer {
public:
    CTextRepairer(std::string& text, const std::vector<LostSpan>& spans, bool pieceStart);
    void Run();
    // The spaces that keep each header notice as long as the block it stands in (at, length).
    const std::vector<std::pair<std::size_t, std::size_t>>& Padding() const { return m_padding; }

private:
    enum class EArea { Body, HeaderInside, HeaderEnd };

    // Spans that touch one another: their bytes are unknown together.
    struct Region {
        std::size_t first; // index of its first span
        std::size_t last;  // index of its last span
        std::size_t at;
        std::size_t end;
    };

    // A message's header block or the header of a MIME part.
    struct HeaderBlock {
        std::size_t start;
        bool startKnown; // its first line begins at start (else it began out of sight)
        std::size_t end; // its blank line, or as far as a header block may reach
        std::vector<std::string> names; // names of its intact fields, lower case
    };

    // The rest of a part header after a lost block (see PartHeaderRest.cpp): it begins at b;
    // head is what the block's end gets back before it.
    struct PartRest {
        std::size_t b;
        std::string head;
    };

    // A MIME delimiter line laid over unknown bytes.
    struct Delimiter {
        std::size_t at; // where bytes begins (clipped to the text)
        std::string bytes;
        std::size_t matched; // known bytes that agree, one more when what follows fits
        bool opensPart;      // "--BOUNDARY" CR LF: a part header follows
    };

    bool Known(std::size_t i) const { return i < m_text.size() && m_known[i] != 0; }
    bool KnownIs(std::size_t i, char c) const { return Known(i) && m_text[i] == c; }
    bool KnownCrLf(std::size_t i) const { return KnownIs(i, '\r') && KnownIs(i + 1, '\n'); }
    bool AllKnown(std::size_t from, std::size_t to) const;
    void Put(std::size_t at, std::string_view bytes);
    std::size_t LineEnd(std::size_t from, bool& closed) const;

    void BuildRegions(const std::vector<LostSpan>& spans);
    void CollectBoundaries();
    std::vector<std::pair<std::string, bool>> DashLines() const;
    bool InPointerWord(std::size_t pos) const;

    // --- where the spans lie
    void Classify();
    std::size_t ClassifyHeaderBlock(std::size_t start, bool startKnown);
    std::size_t FindBlankLine(std::size_t start) const;
    std::vector<std::string> CollectNames(std::size_t start, std::size_t limit,
                                          bool startKnown) const;
    bool EndsInRegion(const Region& r, std::size_t blockIndex) const;
    bool IsDelimiterLine(std::size_t from, std::size_t to) const;
    std::string_view NextDelimiter(std::size_t from, std::size_t& at) const;
    bool PlainlyHeaderAtStart() const;
    std::vector<std::size_t> PartHeaderStarts(std::size_t bodyStart) const;
    std::optional<std::size_t> BlockStartingAt(std::size_t start) const;

    // --- header bytes
    std::string_view FieldOfLine(std::size_t lineStart, std::size_t blockStart) const;
    HeaderGuess GuessHeaderBytes(std::size_t a, std::size_t b, std::size_t blockIndex,
                                 bool allowEnd, bool requireEnd) const;
    void PutGuess(std::size_t a, const HeaderGuess& guess);
    void CloseOpenQuotes(std::size_t a, std::size_t b);
    void FillHeaderSpan(std::size_t index);
    bool FillKnownValue(std::size_t index);
    bool FillFieldNameStart(std::size_t a, std::size_t b, std::size_t blockIndex);
    bool FillFieldValue(std::size_t a, std::size_t b, std::size_t ls);
    bool FillParamValue(std::size_t a, std::size_t b, std::size_t blockIndex);
    bool MatchesKnown(std::size_t at, std::string_view candidate) const;
    void FillLostBlockInHeader(std::size_t a, std::size_t b, bool headerEndsHere, std::size_t blockIndex);
    bool FillPartHeaderBeforeBase64(std::size_t a, std::size_t b, std::size_t blockIndex);
    bool FillPartStartInLostBlock(std::size_t a, std::size_t b);
    std::optional<PartRest> PartHeaderRestAfter(std::size_t lostEnd) const;
    bool FillPartHeaderRest(std::size_t a, std::size_t lostEnd, std::size_t blockIndex);
    bool FillBrokenLineEnd(std::size_t a, std::size_t b, bool endsHere);
    bool StartsWithFieldName(std::size_t at) const;
    bool FillBlankBeforeDelimiter(std::size_t a, std::size_t b);
    bool EightBitAfterHeader(std::size_t at) const;

    // --- header bytes the header says elsewhere
    bool FillEcho(std::size_t a, std::size_t b, std::size_t blockIndex);
    std::vector<std::pair<std::size_t, std::size_t>> EchoRanges(std::size_t blockIndex);
    bool FillFromContext(std::size_t a, std::size_t b, std::size_t blockIndex);
    bool FillMailboxEcho(std::size_t a, std::size_t b, std::size_t blockIndex);
    bool FillEncodedWordStart(std::size_t a, std::size_t b);
    bool FillDomain(std::size_t a, std::size_t b, std::size_t blockIndex);
    static std::string DomainFill(std::string_view prefix, std::size_t n, std::string_view suffix,
                                  const std::vector<std::string_view>& domains);
    char LocalJoint(std::size_t blockIndex) const;
    bool FillWord(std::size_t a, std::size_t b, std::size_t blockIndex);
    bool FillAddressBreak(std::size_t a, std::size_t b, std::size_t blockIndex);
    bool AddressBeginsAt(std::size_t at) const;
    bool InsideAngleBrackets(std::size_t at) const;
    bool FillNameEdge(std::size_t a, std::size_t b, std::size_t blockIndex);
    bool AddressEndsAfter(std::size_t at) const;
    bool FoldsWithSpace(std::size_t blockIndex) const;
    bool TryEdge(std::size_t a, std::size_t b, std::size_t at, std::string_view bytes,
                 std::size_t blockIndex, bool keep = true);
    void KeepAddressReadable(std::size_t a, std::size_t b);

    // --- body bytes
    void FillBodySpans(std::size_t first, std::size_t last);
    void FillBody(std::size_t a, std::size_t b);
    std::optional<Delimiter> BestDelimiterOver(std::size_t a, std::size_t b) const;
    bool TryBase64(std::size_t a, std::size_t b);
    bool Base64ContinuesAt(std::size_t pos, std::size_t phase, std::size_t lineLength,
                           bool needBreak) const;
    bool Base64EndsAt(std::size_t pos) const;
    std::size_t Base64LineAt(std::size_t from, std::size_t& next) const;
    void FillPlaceholder(std::size_t a, std::size_t b);
    void FillNotice(std::size_t a, std::size_t b);

    std::string FinalCompletion(std::size_t at) const;

    std::string& m_text;
    bool m_pieceStart;
    std::vector<LostSpan> m_spans;
    std::vector<Region> m_regions;
    std::vector<EArea> m_area;        // per span
    std::vector<std::size_t> m_block; // per span in a header: its block
    std::vector<HeaderBlock> m_blocks;
    std::vector<unsigned char> m_known;
    std::vector<std::string> m_boundaries; // declared: they may end the message
    std::vector<std::string> m_delimiters; // those and the ones only delimiter lines show
    // The readings of header bytes left to judge: a few spans' worth and more for a longer text,
    // so that a text made to be read slowly still takes time in proportion to its length (the
    // spans past the budget keep placeholders).
    mutable std::size_t m_readings;
    // Header bytes left to search for what a gap held (see EchoSpans.cpp), in proportion to the
    // text as the readings are.
    std::size_t m_echoBudget;
    std::vector<std::pair<std::size_t, std::size_t>> m_padding;
};

} // namespace mendora::repair
