// The mailbox file header at offset 0. Of its 9404 bytes the run interprets only the index count
// and the index root; the signature at its start is there for whoever wants to tell an Outlook
// Express file from another (the run does not rely on it: a damaged header is what it recovers
// from).
#pragma once

#include "dbx/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace mendora {

struct DbxHeader {
    static constexpr std::size_t kSize = 0x24BC;
    static constexpr std::size_t kIndexMessageCountAt = 0x00C4;
    static constexpr std::size_t kIndexRootOffsetAt = 0x00E4;

    // The first two words: the mark of an Outlook Express database, then its kind, a folder of
    // messages or the list of folders (Folders.dbx).
    static constexpr std::size_t kSignatureSize = 8;
    static constexpr std::uint32_t kFileMark = 0xFE12ADCF;
    static constexpr std::uint32_t kMessageDatabase = 0x6F74FDC5;
    static constexpr std::uint32_t kFolderListDatabase = 0x6F74FDC6;

    static bool HasSignature(std::span<const std::uint8_t, kSignatureSize> bytes)
    {
        const std::uint32_t kind = LoadU32LE(bytes.data() + 4);
        return LoadU32LE(bytes.data()) == kFileMark &&
               (kind == kMessageDatabase || kind == kFolderListDatabase);
    }

    std::uint32_t indexMessageCount = 0;
    std::uint32_t indexRootOffset = 0;

    static DbxHeader Decode(std::span<const std::uint8_t, kSize> bytes)
    {
        DbxHeader h;
        h.indexMessageCount = LoadU32LE(bytes.data() + kIndexMessageCountAt);
        h.indexRootOffset = LoadU32LE(bytes.data() + kIndexRootOffsetAt);
        return h;
    }

    bool HasIndex() const { return indexMessageCount != 0 && indexRootOffset != 0; }
};

} // namespace mendora
