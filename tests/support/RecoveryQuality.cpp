#include "RecoveryQuality.h"

#include "HeaderQuality.h"

#include "catalogue/Catalogue.h"
#include "catalogue/MimeService.h"
#include "dbx/Carve.h"
#include "dbx/DbxRecovery.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace mendora::test {

namespace {

constexpr std::size_t kBlockData = 512;
constexpr std::size_t kPointerWord = 4;
constexpr std::size_t kForeignRun = 16;

// ---------------------------------------------------------------------------------------------
// Where a deleted message's bytes still are

// The stretches [begin, end) of a message's text that the file still holds.
struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The bytes of a block a deleted message's pointer word took; none of a message in use.
std::size_t PointerWord(const WrittenMessage& m)
{
    return m.deleted ? kPointerWord : 0;
}

std::vector<Stretch> SurvivingStretches(const WrittenMessage& m)
{
    std::vector<Stretch> out;
    for (std::size_t k = 0; k < m.survived.size(); ++k) {
        const std::size_t begin = k * kBlockData + PointerWord(m);
        const std::size_t end = std::min(m.text.size(), (k + 1) * kBlockData);
        if (m.survived[k] && begin < end)
            out.push_back({begin, end});
    }
    return out;
}

bool Survives(const WrittenMessage& m, std::size_t at)
{
    const std::size_t k = at / kBlockData;
    return k < m.survived.size() && m.survived[k] && at % kBlockData >= PointerWord(m);
}

// The text's bytes that stand at their own place in row when text position p is row position
// p + shift.
std::size_t CountRight(const std::string& text, const std::vector<Stretch>& stretches,
                       const std::string& row, std::ptrdiff_t shift)
{
    std::size_t right = 0;
    for (const Stretch& s : stretches) {
        for (std::size_t p = s.begin; p < s.end; ++p) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(p) + shift;
            if (at >= 0 && at < static_cast<std::ptrdiff_t>(row.size()) &&
                row[static_cast<std::size_t>(at)] == text[p])
                ++right;
        }
    }
    return right;
}

struct Alignment {
    std::ptrdiff_t shift = 0; // row position minus text position
    std::size_t right = 0;
};

// Places the row over the text: by where the first bytes after the pointer word of the row's
// first block stand in it, or failing that those of the next surviving block, and so on. When
// they stand in several places, the one that puts most bytes right wins. A row that holds none
// of them is read as starting at its first block with no prefix.
Alignment Align(const WrittenMessage& m, const std::vector<Stretch>& stretches,
                std::size_t rowBlock, const std::string& row)
{
    constexpr std::size_t kMostPlaces = 16;
    constexpr std::size_t kNeedle = 64;
    for (const Stretch& s : stretches) {
        if (s.begin < rowBlock * kBlockData)
            continue;
        const std::string_view needle(m.text.data() + s.begin,
                                      std::min(kNeedle, s.end - s.begin));
        std::vector<std::ptrdiff_t> shifts;
        for (std::size_t at = row.find(needle);
             at != std::string::npos && shifts.size() < kMostPlaces; at = row.find(needle, at + 1))
            shifts.push_back(static_cast<std::ptrdiff_t>(at) -
                             static_cast<std::ptrdiff_t>(s.begin));
        if (shifts.empty())
            continue;
        Alignment best{shifts.front(), 0};
        for (const std::ptrdiff_t shift : shifts) {
            const std::size_t right = CountRight(m.text, stretches, row, shift);
            if (right > best.right)
                best = {shift, right};
        }
        return best;
    }
    const std::ptrdiff_t shift = -static_cast<std::ptrdiff_t>(rowBlock * kBlockData);
    return {shift, CountRight(m.text, stretches, row, shift)};
}

// Where the text's bytes stand in the row, stretch by stretch: from the best single alignment
// on, a stretch whose bytes are not at that place is looked for a little before it (a header's
// notice of a lost block is shorter than the block, so what follows moves up), and the shift it
// has there holds from it on. A row that holds every byte with no stand-in longer or shorter than
// what it replaces has one shift.
class CPlacement {
public:
    CPlacement(const std::string& text, const std::vector<Stretch>& stretches, const std::string& row,
               std::ptrdiff_t shift)
    {
        constexpr std::size_t kNeedle = 64;
        constexpr std::ptrdiff_t kReach = 1024;
        m_from.push_back({0, shift});
        for (const Stretch& s : stretches) {
            const std::ptrdiff_t current = m_from.back().second;
            if (RightIn(text, s, row, current) == s.end - s.begin)
                continue;
            const std::string_view needle(text.data() + s.begin, std::min(kNeedle, s.end - s.begin));
            const std::ptrdiff_t expected = static_cast<std::ptrdiff_t>(s.begin) + current;
            const std::size_t from = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, expected - kReach));
            const std::size_t at = row.find(needle, from);
            if (at == std::string::npos || static_cast<std::ptrdiff_t>(at) > expected)
                continue;
            const std::ptrdiff_t moved = static_cast<std::ptrdiff_t>(at) - static_cast<std::ptrdiff_t>(s.begin);
            if (RightIn(text, s, row, moved) > RightIn(text, s, row, current))
                m_from.push_back({s.begin, moved});
        }
    }

    // Row position minus text position at text position p.
    std::ptrdiff_t ShiftAt(std::size_t p) const
    {
        auto it = std::upper_bound(m_from.begin(), m_from.end(), p,
                                   [](std::size_t v, const auto& f) { return v < f.first; });
        return std::prev(it)->second;
    }
    std::ptrdiff_t FirstShift() const { return m_from.front().second; }
    std::ptrdiff_t LastShift() const { return m_from.back().second; }

    std::size_t Right(const std::string& text, const std::vector<Stretch>& stretches,
                      const std::string& row) const
    {
        std::size_t right = 0;
        for (const Stretch& s : stretches)
            right += RightIn(text, s, row, ShiftAt(s.begin));
        return right;
    }

private:
    static std::size_t RightIn(const std::string& text, const Stretch& s, const std::string& row,
                               std::ptrdiff_t shift)
    {
        return CountRight(text, {s}, row, shift);
    }

    std::vector<std::pair<std::size_t, std::ptrdiff_t>> m_from; // text position, shift from there on
};

// ---------------------------------------------------------------------------------------------
// Runs of other messages' text

std::uint64_t Mix(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::uint64_t WindowHash(const char* p)
{
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return Mix(a ^ Mix(b));
}

// Every 16-byte stretch of every message's text, by hash.
class CWindowIndex {
public:
    explicit CWindowIndex(const std::vector<WrittenMessage>& messages) : m_messages(messages)
    {
        for (std::size_t m = 0; m < messages.size(); ++m) {
            const std::string& text = messages[m].text;
            for (std::size_t at = 0; at + kForeignRun <= text.size(); ++at)
                m_entries.push_back({WindowHash(text.data() + at), static_cast<std::uint32_t>(m),
                                     static_cast<std::uint32_t>(at)});
        }
        std::sort(m_entries.begin(), m_entries.end(), [](const Entry& x, const Entry& y) {
            return std::tie(x.hash, x.message, x.at) < std::tie(y.hash, y.message, y.at);
        });
    }

    // Whether the 16 bytes at p stand in the text of a message other than self.
    bool InOther(const char* p, std::size_t self) const
    {
        const std::uint64_t hash = WindowHash(p);
        auto it = std::lower_bound(m_entries.begin(), m_entries.end(), hash,
                                   [](const Entry& e, std::uint64_t h) { return e.hash < h; });
        for (; it != m_entries.end() && it->hash == hash; ++it) {
            if (it->message != self &&
                std::memcmp(m_messages[it->message].text.data() + it->at, p, kForeignRun) == 0)
                return true;
        }
        return false;
    }

private:
    struct Entry {
        std::uint64_t hash;
        std::uint32_t message;
        std::uint32_t at;
    };
    const std::vector<WrittenMessage>& m_messages;
    std::vector<Entry> m_entries;
};

// The 16-byte stretches of one text, for asking whether a stretch is in it.
class COwnWindows {
public:
    explicit COwnWindows(const std::string& text) : m_text(text)
    {
        for (std::size_t at = 0; at + kForeignRun <= text.size(); ++at)
            m_windows.emplace(WindowHash(text.data() + at), at);
    }

    bool Holds(const char* p) const
    {
        const auto [begin, end] = m_windows.equal_range(WindowHash(p));
        for (auto it = begin; it != end; ++it) {
            if (std::memcmp(m_text.data() + it->second, p, kForeignRun) == 0)
                return true;
        }
        return false;
    }

private:
    const std::string& m_text;
    std::unordered_multimap<std::uint64_t, std::size_t> m_windows;
};

// Counts the runs of row bytes, 16 or more long, that come from another message's text: each
// byte lies in a 16-byte stretch of the row that is in another message's text and in none of
// this one's, and is not this message's own byte at its place (row position p + shift holding
// byte p of the text). A stand-in next to the message's own bytes may make a stretch that
// common words repeat elsewhere; the stand-in alone is no run.
void CountForeign(const CWindowIndex& index, std::size_t self, const std::string& own,
                  const std::string& row, const CPlacement& placement, std::size_t prefix,
                  std::size_t& runs, std::size_t& bytes)
{
    runs = 0;
    bytes = 0;
    if (row.size() < kForeignRun)
        return;
    const COwnWindows ownWindows(own);
    std::vector<bool> foreign(row.size(), false);
    // The prefix, a header put in front of a piece, stands in no byte and is counted as such;
    // the search starts after it.
    for (std::size_t at = prefix; at + kForeignRun <= row.size(); ++at) {
        const char* p = row.data() + at;
        if (ownWindows.Holds(p) || !index.InOther(p, self))
            continue;
        std::fill(foreign.begin() + static_cast<std::ptrdiff_t>(at),
                  foreign.begin() + static_cast<std::ptrdiff_t>(at + kForeignRun), true);
    }
    for (std::size_t p = 0; p < own.size(); ++p) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(p) + placement.ShiftAt(p);
        if (i >= 0 && i < static_cast<std::ptrdiff_t>(row.size()) && own[p] == row[static_cast<std::size_t>(i)])
            foreign[static_cast<std::size_t>(i)] = false;
    }
    std::size_t run = 0;
    for (std::size_t i = 0; i <= row.size(); ++i) {
        if (i < row.size() && foreign[i]) {
            ++run;
            continue;
        }
        if (run >= kForeignRun) {
            ++runs;
            bytes += run;
        }
        run = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Base64 attachments

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string EncodeBase64(std::string_view bytes)
{
    std::string out;
    for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        auto byte = [&](std::size_t k) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
        };
        const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(kBase64[(v >> shift) & 63]);
    }
    return out;
}

// The positions in text of the base64 characters that encode decoded, in order and without the
// line ends between them, searched from `from` on (which moves past them). Empty when they
// cannot be found or do not decode to decoded.
std::vector<std::size_t> Base64Positions(const std::string& text, const std::string& decoded,
                                         std::size_t& from)
{
    std::vector<std::size_t> positions;
    if (decoded.size() < 3)
        return positions;
    const std::size_t startBytes = std::min<std::size_t>(12, decoded.size() / 3 * 3);
    // Appended rather than "\n" + ...: GCC 12 at -O3 warns falsely about that operator+.
    std::string start = "\n";
    start += EncodeBase64(std::string_view(decoded).substr(0, startBytes));
    const std::size_t found = text.find(start, from);
    if (found == std::string::npos)
        return positions;
    std::size_t lineLength = 0;
    std::size_t at = found + 1;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\r')
            continue;
        if (c == '\n') {
            if (lineLength == 0)
                break; // a blank line ends the body
            lineLength = 0;
            continue;
        }
        if (kBase64.find(c) == std::string_view::npos)
            break;
        positions.push_back(at);
        ++lineLength;
    }
    from = at;
    // The characters found must be the attachment's.
    std::string chars;
    for (const std::size_t p : positions)
        chars.push_back(text[p]);
    const std::size_t groups = std::min(positions.size() / 4, decoded.size() / 3);
    if (groups == 0 ||
        EncodeBase64(std::string_view(decoded).substr(0, groups * 3)) != chars.substr(0, groups * 4))
        positions.clear();
    return positions;
}

void MeasureAttachments(const WrittenMessage& m, const CMimeMessage& original,
                        const std::string& rowText, DeletedMessageQuality& q)
{
    std::vector<CMimeMessage::Attachment> wanted;
    for (CMimeMessage::Attachment& a : original.Attachments()) {
        if (a.transferEncoding == "base64")
            wanted.push_back(std::move(a));
    }
    if (wanted.empty())
        return;
    std::vector<CMimeMessage::Attachment> held;
    if (const std::optional<CMimeMessage> row = ParseMimeMessage(rowText))
        held = row->Attachments();
    std::vector<bool> used(held.size(), false);
    std::size_t searchFrom = 0;
    for (const CMimeMessage::Attachment& a : wanted) {
        ++q.attachments;
        const CMimeMessage::Attachment* match = nullptr;
        for (std::size_t i = 0; i < held.size() && match == nullptr; ++i) {
            if (!used[i] && held[i].fileName == a.fileName) {
                used[i] = true;
                match = &held[i];
            }
        }
        q.attachmentsFound += match != nullptr ? 1 : 0;
        // One whose name a pointer word took (and no twin gave back) is still its content: the
        // next one of the same type, for the length and the groups.
        for (std::size_t i = 0; i < held.size() && match == nullptr; ++i) {
            if (!used[i] && held[i].contentType == a.contentType) {
                used[i] = true;
                match = &held[i];
            }
        }
        const std::vector<std::size_t> positions = Base64Positions(m.text, a.bytes, searchFrom);
        // The decoded length can come back only when the block with the last character is held.
        const bool endHeld = !positions.empty() && m.survived[positions.back() / kBlockData];
        q.attachmentsEndHeld += endHeld ? 1 : 0;
        if (match != nullptr && endHeld && match->bytes.size() == a.bytes.size())
            ++q.attachmentLengthsRight;
        // Held whole: no block of its part (its header is what comes before its first line)
        // was taken over by later mail.
        constexpr std::size_t kPartHeader = 400;
        bool whole = !positions.empty();
        for (std::size_t p = positions.empty() ? 0 : positions.front() - std::min(positions.front(), kPartHeader);
             whole && !positions.empty() && p <= positions.back(); ++p)
            whole = m.survived[p / kBlockData];
        q.attachmentsWhole += whole ? 1 : 0;
        const std::size_t groups = std::min(positions.size() / 4, a.bytes.size() / 3);
        for (std::size_t g = 0; g < groups; ++g) {
            bool held4 = true;
            for (std::size_t c = 0; c < 4 && held4; ++c)
                held4 = Survives(m, positions[4 * g + c]);
            if (!held4)
                continue;
            const bool right = match != nullptr && match->bytes.size() >= 3 * g + 3 &&
                               match->bytes.compare(3 * g, 3, a.bytes, 3 * g, 3) == 0;
            ++q.groupsChecked;
            q.groupsRight += right ? 1 : 0;
            q.wholeGroupsChecked += whole ? 1 : 0;
            q.wholeGroupsRight += whole && right ? 1 : 0;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// One deleted message

// Whether the file lost some of a message's blocks.
bool LostBlocks(const WrittenMessage& m)
{
    return std::find(m.survived.begin(), m.survived.end(), false) != m.survived.end();
}

// Whether every block that holds part of the header survived.
bool HeaderSurvives(const WrittenMessage& m)
{
    std::size_t end = m.text.find("\r\n\r\n");
    end = end == std::string::npos ? m.text.size() : end + 4;
    for (std::size_t k = 0; k * kBlockData < end; ++k) {
        if (k >= m.survived.size() || !m.survived[k])
            return false;
    }
    return true;
}

// The rows that start at a message's blocks, each with its first block's place in the chain.
using RowsAtBlocks = std::vector<std::pair<std::size_t, std::size_t>>;

DeletedMessageQuality MeasureMessage(const std::vector<WrittenMessage>& written, std::size_t index,
                                     const std::vector<RecoveredRow>& rows,
                                     const RowsAtBlocks& candidates, const CWindowIndex& windows)
{
    const WrittenMessage& m = written[index];
    DeletedMessageQuality q;
    q.message = index;
    q.blocks = m.blocks.size();
    q.survivingBlocks =
        static_cast<std::size_t>(std::count(m.survived.begin(), m.survived.end(), true));
    const std::vector<Stretch> stretches = SurvivingStretches(m);
    for (const Stretch& s : stretches)
        q.survivingBytes += s.end - s.begin;
    q.bytesWrong = q.survivingBytes;
    if (candidates.empty())
        return q;

    // The candidate that holds most of the surviving bytes.
    Alignment best;
    std::size_t bestCandidate = 0;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const auto [row, block] = candidates[c];
        const Alignment a = Align(m, stretches, block, rows[row].text);
        if (c == 0 || a.right > best.right) {
            best = a;
            bestCandidate = c;
        }
    }
    const auto [rowIndex, rowBlock] = candidates[bestCandidate];
    const RecoveredRow& row = rows[rowIndex];
    q.listed = true;
    q.row = rowIndex;
    q.furtherRows = candidates.size() - 1;
    q.foundBy = row.foundBy;
    q.statusRight = row.status == (m.deleted ? "Deleted" : "Existing");
    const CPlacement placement(m.text, stretches, row.text, best.shift);
    q.bytesRight = placement.Right(m.text, stretches, row.text);
    q.bytesWrong = q.survivingBytes - q.bytesRight;

    const std::ptrdiff_t prefix = placement.FirstShift() + static_cast<std::ptrdiff_t>(rowBlock * kBlockData);
    q.prefixLength = prefix > 0 ? static_cast<std::size_t>(prefix) : 0;
    const std::ptrdiff_t textEnd = static_cast<std::ptrdiff_t>(m.text.size()) + placement.LastShift();
    const std::ptrdiff_t after =
        static_cast<std::ptrdiff_t>(row.text.size()) - std::max<std::ptrdiff_t>(textEnd, 0);
    // In front of a piece (blocks lost before the row's first one) a prefix is the piece's
    // header, which stands in no byte; anywhere else it is a stand-in.
    const bool pieceHeader = q.prefixLength > 0 && rowBlock > 0;
    q.pieceHeaderBytes = pieceHeader ? q.prefixLength : 0;
    q.standInBytes = (pieceHeader ? 0 : q.prefixLength) + (after > 0 ? static_cast<std::size_t>(after) : 0);

    CountForeign(windows, index, m.text, row.text, placement, q.prefixLength, q.foreignRuns,
                 q.foreignBytes);

    const std::optional<CMimeMessage> original = ParseMimeMessage(m.text);
    if (!original)
        return q;
    if (HeaderSurvives(m)) {
        q.fieldsChecked = true;
        q.fromRight = row.from == original->From();
        q.toRight = row.to == original->To();
        q.subjectRight = row.subject == original->Subject();
        q.dateRight = row.date == original->ReceivedTime();
    }
    MeasureAttachments(m, *original, row.text, q);
    q.headers = MeasureHeaders(
        m.text, row.text, [&](std::size_t p) { return placement.ShiftAt(p); },
        [&](std::size_t p) { return Survives(m, p); },
        [&](std::size_t p) { return p / kBlockData < m.survived.size() && !m.survived[p / kBlockData]; });
    return q;
}

// Appends one printf-formatted line.
__attribute__((format(printf, 2, 3))) void AppendLine(std::string& out, const char* format, ...)
{
    char buf[1024];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    out += buf;
    out += '\n';
}

std::string Percent(std::size_t part, std::size_t whole)
{
    char buf[32];
    const double share =
        whole == 0 ? 1.0 : static_cast<double>(part) / static_cast<double>(whole);
    std::snprintf(buf, sizeof buf, "%.2f %%", 100.0 * share);
    return buf;
}

} // namespace

bool DeletedMessageQuality::Faultless() const
{
    const bool fieldsRight = !fieldsChecked || (fromRight && toRight && subjectRight && dateRight);
    return listed && furtherRows == 0 && statusRight && bytesWrong == 0 && standInBytes == 0 &&
           foreignRuns == 0 && fieldsRight && attachmentsFound == attachments &&
           attachmentLengthsRight == attachmentsEndHeld && groupsRight == groupsChecked &&
           headers.Faults() == 0;
}

void RecoveryQuality::Add(const DeletedMessageQuality& q)
{
    ++deletedMessages;
    withLostBlock += q.survivingBlocks < q.blocks ? 1 : 0;
    withoutSurvivingBlock += q.survivingBlocks == 0 ? 1 : 0;
    if (q.listed) {
        ++listed;
        ++listedBy[q.foundBy];
        statusWrong += q.statusRight ? 0 : 1;
    }
    furtherRows += q.furtherRows;
    survivingBytes += q.survivingBytes;
    bytesRight += q.bytesRight;
    bytesWrong += q.bytesWrong;
    standInBytes += q.standInBytes;
    foreignRuns += q.foreignRuns;
    foreignBytes += q.foreignBytes;
    if (q.fieldsChecked) {
        ++fieldsChecked;
        fromRight += q.fromRight ? 1 : 0;
        toRight += q.toRight ? 1 : 0;
        subjectRight += q.subjectRight ? 1 : 0;
        dateRight += q.dateRight ? 1 : 0;
    }
    attachments += q.attachments;
    attachmentsFound += q.attachmentsFound;
    attachmentsEndHeld += q.attachmentsEndHeld;
    attachmentLengthsRight += q.attachmentLengthsRight;
    groupsChecked += q.groupsChecked;
    groupsRight += q.groupsRight;
    attachmentsWhole += q.attachmentsWhole;
    wholeGroupsChecked += q.wholeGroupsChecked;
    wholeGroupsRight += q.wholeGroupsRight;
    headers.Add(q.headers);
    deleted.push_back(q);
}

void RecoveryQuality::AddExistingPiece(const DeletedMessageQuality& q)
{
    ++existingWithLostBlock;
    existingWithoutSurvivingBlock += q.survivingBlocks == 0 ? 1 : 0;
    existingPiecesListed += q.listed ? 1 : 0;
    existingPieceStatusRight += q.listed && q.statusRight ? 1 : 0;
    existingPieceBytes += q.survivingBytes;
    existingPieceBytesRight += q.bytesRight;
    existingPieceForeignRuns += q.foreignRuns;
    existingPieces.push_back(q);
}

void RecoveryQuality::Merge(const RecoveryQuality& other)
{
    for (const DeletedMessageQuality& q : other.deleted)
        Add(q);
    for (const DeletedMessageQuality& q : other.existingPieces)
        AddExistingPiece(q);
    existingMessages += other.existingMessages;
    existingListed += other.existingListed;
    existingTextRight += other.existingTextRight;
    existingStatusRight += other.existingStatusRight;
    unmatchedRows += other.unmatchedRows;
}

double RecoveryQuality::StandInBytesPerListed() const
{
    return listed == 0 ? 0.0 : static_cast<double>(standInBytes) / static_cast<double>(listed);
}

std::string RecoveryQuality::Report() const
{
    std::string out;
    AppendLine(out, "deleted messages: %zu (%zu lost a block to later mail, %zu have no block left)",
         deletedMessages, withLostBlock, withoutSurvivingBlock);
    std::string by;
    for (const auto& [how, count] : listedBy)
        by += (by.empty() ? "" : ", ") + how + " " + std::to_string(count);
    AppendLine(out, "listed: %zu of %zu (%s); status other than \"Deleted\": %zu; further rows: %zu", listed,
         deletedMessages - withoutSurvivingBlock, by.empty() ? "none" : by.c_str(), statusWrong,
         furtherRows);
    AppendLine(out, "surviving bytes at their place: %zu of %zu (%s); wrong or missing: %zu", bytesRight,
         survivingBytes, Percent(bytesRight, survivingBytes).c_str(), bytesWrong);
    AppendLine(out, "stand-in bytes: %zu, %.1f per listed deleted message (target at most 10)", standInBytes,
         StandInBytesPerListed());
    AppendLine(out, "foreign runs: %zu (%zu bytes)", foreignRuns, foreignBytes);
    AppendLine(out, "fields of %zu messages whose header survives: From %zu, To %zu, Subject %zu, date %zu "
         "right",
         fieldsChecked, fromRight, toRight, subjectRight, dateRight);
    AppendLine(out, "base64 attachments: %zu, found %zu; of the %zu whose end the file holds, %zu "
         "decode to their full length; 3-byte groups the file holds: %zu right of %zu (%s)",
         attachments, attachmentsFound, attachmentsEndHeld, attachmentLengthsRight, groupsRight,
         groupsChecked, Percent(groupsRight, groupsChecked).c_str());
    AppendLine(out, "base64 attachments the file holds whole: %zu, 3-byte groups right %zu of %zu (%s)",
         attachmentsWhole, wholeGroupsRight, wholeGroupsChecked, Percent(wholeGroupsRight, wholeGroupsChecked).c_str());
    AppendLine(out, "header fields the file holds whole: %zu, read as in the original %zu; part headers the "
         "file holds: %zu, type, encoding and file name right %zu (file names a pointer word cut: %zu, "
         "read as in the original %zu); header faults: %zu",
         headers.untouchedFields, headers.untouchedFieldsRight, headers.partHeaders, headers.partHeadersRight,
         headers.cutNames, headers.cutNamesRight, headers.Faults());
    AppendLine(out, "existing messages: %zu, listed %zu, text byte for byte %zu, status \"Existing\" %zu",
         existingMessages, existingListed, existingTextRight, existingStatusRight);
    if (existingWithLostBlock > 0)
        AppendLine(out, "existing messages with blocks lost: %zu (%zu have no block left), listed %zu, status "
             "\"Existing\" %zu; their surviving bytes at their place: %zu of %zu (%s); foreign runs: %zu",
             existingWithLostBlock, existingWithoutSurvivingBlock, existingPiecesListed,
             existingPieceStatusRight, existingPieceBytesRight, existingPieceBytes,
             Percent(existingPieceBytesRight, existingPieceBytes).c_str(), existingPieceForeignRuns);
    AppendLine(out, "rows that belong to no message: %zu", unmatchedRows);
    for (const DeletedMessageQuality& q : existingPieces) {
        if (q.survivingBlocks == 0 || (q.listed && q.statusRight && q.bytesWrong == 0 && q.foreignRuns == 0))
            continue;
        AppendLine(out, "  existing message %zu (%zu of %zu blocks left): %s, %zu of %zu bytes wrong or missing, "
             "%zu foreign runs", q.message, q.survivingBlocks, q.blocks,
             q.listed ? (q.statusRight ? "listed" : "listed, status wrong") : "not listed", q.bytesWrong,
             q.survivingBytes, q.foreignRuns);
    }
    for (const DeletedMessageQuality& q : deleted) {
        if (q.Faultless() || q.survivingBlocks == 0)
            continue;
        if (!q.listed) {
            AppendLine(out, "  message %zu (%zu of %zu blocks left): not listed", q.message, q.survivingBlocks,
                 q.blocks);
            continue;
        }
        AppendLine(out, "  message %zu (%zu of %zu blocks left), row %zu by %s%s: %zu of %zu bytes wrong or "
             "missing, %zu stand-in, %zu foreign runs%s%s, %zu further rows, attachments %zu/%zu "
             "found, %zu/%zu of full length, %zu/%zu groups right, %zu header faults",
             q.message, q.survivingBlocks, q.blocks, q.row, q.foundBy.c_str(),
             q.statusRight ? "" : " (status wrong)", q.bytesWrong, q.survivingBytes,
             q.standInBytes, q.foreignRuns,
             q.fieldsChecked && !(q.fromRight && q.toRight && q.subjectRight)
                 ? ", header fields wrong"
                 : "",
             q.fieldsChecked && !q.dateRight ? ", date wrong" : "", q.furtherRows,
             q.attachmentsFound, q.attachments, q.attachmentLengthsRight, q.attachmentsEndHeld,
             q.groupsRight, q.groupsChecked, q.headers.Faults());
    }
    return out;
}

RecoveryQuality MeasureRecovery(const std::vector<WrittenMessage>& written,
                                const std::vector<RecoveredRow>& rows)
{
    // Which message each block belongs to: the surviving blocks of deleted messages, the first
    // blocks of existing ones.
    struct Owner {
        std::size_t message;
        std::size_t block;
    };
    std::unordered_map<std::uint32_t, Owner> owners;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const WrittenMessage& m = written[i];
        if (!m.deleted && !LostBlocks(m)) {
            owners[m.firstBlock] = {i, 0};
            continue;
        }
        for (std::size_t k = 0; k < m.blocks.size(); ++k) {
            if (k < m.survived.size() && m.survived[k])
                owners[m.blocks[k]] = {i, k};
        }
    }
    std::vector<RowsAtBlocks> rowsOf(written.size());
    RecoveryQuality r;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto it = owners.find(rows[i].firstBlock);
        if (it == owners.end())
            ++r.unmatchedRows;
        else
            rowsOf[it->second.message].emplace_back(i, it->second.block);
    }

    const CWindowIndex windows(written);
    for (std::size_t i = 0; i < written.size(); ++i) {
        const WrittenMessage& m = written[i];
        if (!m.deleted && LostBlocks(m)) {
            r.AddExistingPiece(MeasureMessage(written, i, rows, rowsOf[i], windows));
            continue;
        }
        if (!m.deleted) {
            ++r.existingMessages;
            r.existingListed += rowsOf[i].empty() ? 0 : 1;
            bool textRight = false;
            bool statusRight = false;
            for (const auto& [row, block] : rowsOf[i]) {
                textRight = textRight || rows[row].text == m.text;
                statusRight = statusRight || rows[row].status == "Existing";
            }
            r.existingTextRight += textRight ? 1 : 0;
            r.existingStatusRight += statusRight ? 1 : 0;
            continue;
        }
        r.Add(MeasureMessage(written, i, rows, rowsOf[i], windows));
    }
    return r;
}

namespace {

class CQuietObserver : public IRecoveryObserver {
public:
    bool opened = true;
    void OnStatusText(std::string_view) override {}
    void OnProgressPosition(int) override {}
    void OnMessageBox(std::string_view, std::string_view, unsigned) override { opened = false; }
};

} // namespace

namespace {

// The rows of one run of engine over path, appended to rows.
void AppendRows(CDbxRecovery& engine, const std::string& path, TextForm form,
                std::vector<RecoveredRow>& rows)
{
    engine.SetTextForm(form);
    CCatalogue catalogue;
    CQuietObserver observer;
    {
        CCatalogueSink sink(catalogue);
        engine.Run(path, observer, sink);
    }
    if (!observer.opened)
        return;
    CDbxRecovery::CCopyContext context;
    catalogue.ForEachRow([&](const RecoveredMessage& r) {
        RecoveredRow row;
        row.firstBlock = r.firstBlock;
        row.status = std::string(MessageStatusText(r.status));
        row.foundBy = std::string(FoundByText(r.foundBy));
        row.from = r.from;
        row.to = r.to;
        row.subject = r.subject;
        row.date = r.receivedTime;
        engine.CopyMessageText(r.firstBlock, form, context, row.text);
        rows.push_back(std::move(row));
    });
}

} // namespace

std::vector<RecoveredRow> RecoverRows(const std::string& path, bool raw)
{
    CDbxRecovery engine;
    std::vector<RecoveredRow> rows;
    AppendRows(engine, path, raw ? TextForm::AsStored : TextForm::Repaired, rows);
    return rows;
}

std::vector<RecoveredRow> RecoverCarvedRows(const std::string& path, bool raw)
{
    std::vector<RecoveredRow> rows;
    CSourceFile file;
    if (!file.Open(path))
        return rows;
    CCarveScan scan;
    if (!scan.Scan(file))
        return rows;
    for (const CarvedMailbox& m : scan.Mailboxes(file)) {
        CDbxRecovery engine;
        engine.SetSourceView(m.pieces, m.length);
        AppendRows(engine, path, raw ? TextForm::AsStored : TextForm::Repaired, rows);
    }
    return rows;
}

} // namespace mendora::test
