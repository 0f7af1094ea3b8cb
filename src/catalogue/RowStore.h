// The rows of the catalogue, packed. A row as the views use it (RecoveredMessage) costs some
// 160 bytes before its texts; a file made of millions of tiny messages would spend most of its
// memory on that. Here a row keeps its fixed fields in 32 bytes, and its four texts, each led by
// its length, go one after another into one stream of bytes. Of that stream only the newest
// part stays in memory: once it grows past the resident budget it is written to a nameless file
// in a private temporary folder and read back from there, so that the texts of millions of rows
// cost disk, not memory. A row is unpacked when it is read.
#pragma once

#include "catalogue/RecoveredMessage.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace mendora {

class CTempFolder;

class CRowStore {
public:
    static constexpr std::size_t kResidentBytes = std::size_t{64} << 20;

    explicit CRowStore(std::size_t residentBytes = kResidentBytes);
    ~CRowStore();
    CRowStore(const CRowStore&) = delete;
    CRowStore& operator=(const CRowStore&) = delete;

    void Append(const RecoveredMessage& row);
    void Clear();
    std::size_t Size() const { return m_rows.size(); }
    // The k-th row appended (0 = the first). Throws std::out_of_range past the end, and
    // std::runtime_error when the texts written out cannot be read back.
    RecoveredMessage At(std::size_t k) const;
    // Of the k-th row, without reading its texts: its mailbox and whether it is deleted.
    std::uint32_t MailboxAt(std::size_t k) const { return m_rows.at(k).mailbox; }
    bool DeletedAt(std::size_t k) const;
    // Bytes of texts written out so far.
    std::uint64_t SpilledBytes() const { return m_tailStart; }

private:
    // 30 of its 32 bytes are used; the last two are room for a mark per row.
    struct Packed {
        std::uint64_t textAt; // position in the stream of texts
        std::int64_t receivedTime;
        std::uint32_t textLength;
        std::uint32_t firstBlock;
        std::uint32_t mailbox;
        std::uint8_t flags;
        FoundBy foundBy;
    };
    static_assert(sizeof(Packed) == 32);
    void Spill();

    std::size_t m_residentBytes;
    std::deque<Packed> m_rows;
    std::vector<unsigned char> m_tail; // the stream from m_tailStart on
    std::uint64_t m_tailStart = 0;
    std::unique_ptr<CTempFolder> m_spillFolder;
    int m_spillFd = -1;
    bool m_spillFailed = false; // then everything stays in memory
};

} // namespace mendora
