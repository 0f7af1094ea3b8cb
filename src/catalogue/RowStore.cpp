/*
 * Keeps catalogue rows as 32-byte fixed records plus one byte stream holding each row's four
 * texts, each preceded by its length in a variable-length code. Append packs a row, adds its texts
 * to the in-memory tail and, once the tail reaches the resident budget, Spill writes the tail to a
 * nameless file at the same stream positions and empties it. After that, m_tailStart is where
 * memory begins. At reads a record's texts from the tail, or from the file when they lie before
 * m_tailStart, and decodes them with GetText. Clear drops rows, tail, file and folder, and lets
 * spilling be tried again.
 */
#include "catalogue/RowStore.h"

#include "dbx/TempFolder.h"
#include "dbx/platform/Platform.h"

#include <stdexcept>
#include <string_view>

namespace mendora {

namespace {

// Independent bits of Packed::flags, so any combination is ORed into one byte.
enum : std::uint8_t { kHasTime = 1, kDeleted = 2, kHasAttachment = 4 };

// The length goes out 7 bits per byte, low bits first, with the high bit set on every byte but the
// last, and the text follows. For example, length 300 gives 0xAC then 0x02.
void PutText(std::vector<unsigned char>& out, std::string_view s)
{
    std::size_t n = s.size();
    while (n >= 0x80) {
        out.push_back(static_cast<unsigned char>(n | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<unsigned char>(n));
    out.insert(out.end(), s.begin(), s.end());
}

// Reads one text of [p, end) into s; false when the bytes do not hold one.
bool GetText(const unsigned char*& p, const unsigned char* end, std::string& s)
{
    std::size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        // Nine bytes at most (shifts 0 to 56), so a run of continuation bytes cannot shift past
        // the width of the size.
        if (p == end || shift > 56)
            return false;
        const unsigned char b = *p++;
        n |= static_cast<std::size_t>(b & 0x7F) << shift;
        if (!(b & 0x80))
            break;
    }
    // A decoded length longer than what remains before end fails here instead of reading beyond
    // it.
    if (n > static_cast<std::size_t>(end - p))
        return false;
    s.assign(reinterpret_cast<const char*>(p), n);
    p += n;
    return true;
}

} // namespace

CRowStore::CRowStore(std::size_t residentBytes) : m_residentBytes(residentBytes) {}

CRowStore::~CRowStore()
{
    if (m_spillFd >= 0)
        platform::Close(m_spillFd);
}

void CRowStore::Append(const RecoveredMessage& row)
{
    Packed packed{};
    // This is an absolute position in the whole stream, counting bytes already spilled, so it
    // stays valid after the tail is written out.
    packed.textAt = m_tailStart + m_tail.size();
    for (std::string_view t : {std::string_view(row.from), std::string_view(row.to),
                               std::string_view(row.subject), std::string_view(row.date)})
        PutText(m_tail, t);
    // This covers all four texts with their prefixes. For example, "a", "", "hi", "" take 2+1+3+1
    // = 7 bytes.
    packed.textLength = static_cast<std::uint32_t>(m_tailStart + m_tail.size() - packed.textAt);
    // A row without a time stores 0, and only kHasTime tells At whether the value is real.
    packed.receivedTime = row.receivedTime.value_or(0);
    packed.firstBlock = row.firstBlock;
    packed.mailbox = row.mailbox;
    packed.flags = static_cast<std::uint8_t>((row.receivedTime ? kHasTime : 0) |
                                             (row.status == MessageStatus::Deleted ? kDeleted : 0) |
                                             (row.hasAttachment ? kHasAttachment : 0));
    packed.foundBy = row.foundBy;
    m_rows.push_back(packed);
    // The check comes after all four texts are in, and Spill writes the whole tail, so a row's
    // texts are never split between memory and file. Once spilling has failed, the tail just keeps
    // growing.
    if (m_tail.size() >= m_residentBytes && !m_spillFailed)
        Spill();
}

// Writes the resident part of the stream out. The file has no name, in a folder of our own,
// so nobody else can open it and it goes when it is closed. If it cannot be had, or a write
// fails, the texts stay in memory as they would without a budget.
void CRowStore::Spill()
{
    // The folder and file are made on the first spill only.
    if (m_spillFd < 0) {
        m_spillFolder = std::make_unique<CTempFolder>();
        if (!m_spillFolder->Path().empty())
            m_spillFd = platform::OpenNamelessFile(m_spillFolder->Path());
        if (m_spillFd < 0) {
            m_spillFolder.reset();
            m_spillFailed = true;
            return;
        }
    }
    std::size_t done = 0;
    while (done < m_tail.size()) {
        // Writing at m_tailStart + done makes file offsets equal stream positions, so At can read
        // at textAt directly.
        const std::int64_t n = platform::WriteAt(m_spillFd, m_tail.data() + done, m_tail.size() - done,
                                                 m_tailStart + done);
        if (n <= 0) {
            // What was written stays valid; the rest stays here from now on.
            m_spillFailed = true;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    // m_tailStart advances only after the whole tail is on disk. A failed write leaves it, and so
    // every row in the tail, as it was.
    m_tailStart += m_tail.size();
    m_tail.clear();
}

void CRowStore::Clear()
{
    m_rows.clear();
    // Swapping with an empty vector releases the capacity too, which clear alone would keep.
    std::vector<unsigned char>().swap(m_tail);
    m_tailStart = 0;
    if (m_spillFd >= 0)
        platform::Close(m_spillFd);
    m_spillFd = -1;
    m_spillFolder.reset();
    m_spillFailed = false;
}

RecoveredMessage CRowStore::At(std::size_t k) const
{
    const Packed& packed = m_rows.at(k);
    std::vector<unsigned char> spilled;
    const unsigned char* p = nullptr;
    // Rows whose texts start at or after m_tailStart are still in memory. Others are read back
    // into a local buffer of exactly textLength bytes.
    if (packed.textAt >= m_tailStart) {
        p = m_tail.data() + (packed.textAt - m_tailStart);
    } else {
        spilled.resize(packed.textLength);
        std::size_t done = 0;
        while (done < spilled.size()) {
            const std::int64_t n = platform::ReadAt(m_spillFd, spilled.data() + done, spilled.size() - done,
                                                    packed.textAt + done);
            if (n <= 0)
                throw std::runtime_error("cannot read back the rows written out");
            done += static_cast<std::size_t>(n);
        }
        p = spilled.data();
    }
    // This bounds GetText to this row's bytes.
    const unsigned char* const end = p + packed.textLength;

    RecoveredMessage row;
    // The texts are read in the order Append wrote them: from, to, subject, date.
    if (!GetText(p, end, row.from) || !GetText(p, end, row.to) || !GetText(p, end, row.subject) ||
        !GetText(p, end, row.date))
        throw std::runtime_error("rows written out came back damaged");
    if (packed.flags & kHasTime)
        row.receivedTime = packed.receivedTime;
    // Only the Deleted bit is stored, so any other status comes back as Existing.
    row.status = (packed.flags & kDeleted) ? MessageStatus::Deleted : MessageStatus::Existing;
    row.hasAttachment = (packed.flags & kHasAttachment) != 0;
    row.firstBlock = packed.firstBlock;
    row.foundBy = packed.foundBy;
    row.mailbox = packed.mailbox;
    return row;
}

bool CRowStore::DeletedAt(std::size_t k) const
{
    // This is answered from the fixed record alone, with no text read. at throws past the end.
    return (m_rows.at(k).flags & kDeleted) != 0;
}

} // namespace mendora
