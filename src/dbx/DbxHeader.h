// The file header at offset 0, laid out alike in every file of a store. Of its 9404 bytes only
// the signature, the class id that tells which kind of file it is (the 16 bytes from 0x0004),
// the index count and the index root are interpreted.
#pragma once

#include "dbx/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace mendora {

struct DbxHeader {
    static constexpr std::size_t kSize = 0x24BC;
    static constexpr std::size_t kSignatureAt = 0x0000;
    static constexpr std::size_t kFileKindAt = 0x0004; // the first word of the class id
    static constexpr std::size_t kClassWordsAt = 0x0008;
    static constexpr std::size_t kIndexMessageCountAt = 0x00C4;
    static constexpr std::size_t kIndexRootOffsetAt = 0x00E4;

    static constexpr std::uint32_t kSignature = 0xFE12ADCF;
    static constexpr std::uint32_t kMessageDatabase = 0x6F74FDC5;
    static constexpr std::uint32_t kFolderList = 0x6F74FDC6;
    // The class id's next two words, shared by the message database and the folder list.
    static constexpr std::uint32_t kClassWord2 = 0x11D1E366;
    static constexpr std::uint32_t kClassWord3 = 0xC0004E9A;

    std::uint32_t signature = 0;
    std::uint32_t fileKind = 0;
    std::uint32_t classWord2 = 0;
    std::uint32_t classWord3 = 0;

    // The first two words as they start every Outlook Express database: the signature, then a
    // message database's kind or the folder list's.
    static constexpr std::size_t kSignatureSize = 8;
    static bool HasSignature(std::span<const std::uint8_t, kSignatureSize> bytes)
    {
        const std::uint32_t kind = LoadU32LE(bytes.data() + 4);
        return LoadU32LE(bytes.data()) == kSignature &&
               (kind == kMessageDatabase || kind == kFolderList);
    }

    std::uint32_t indexMessageCount = 0;
    std::uint32_t indexRootOffset = 0;

    static DbxHeader Decode(std::span<const std::uint8_t, kSize> bytes)
    {
        DbxHeader h;
        h.signature = LoadU32LE(bytes.data() + kSignatureAt);
        h.fileKind = LoadU32LE(bytes.data() + kFileKindAt);
        h.classWord2 = LoadU32LE(bytes.data() + kClassWordsAt);
        h.classWord3 = LoadU32LE(bytes.data() + kClassWordsAt + 4);
        h.indexMessageCount = LoadU32LE(bytes.data() + kIndexMessageCountAt);
        h.indexRootOffset = LoadU32LE(bytes.data() + kIndexRootOffsetAt);
        return h;
    }

    // The header names another file of a store than a message database: one of the message
    // database's own family (the folder list, 0x6F74FDC6; its neighbours name the store's other
    // files), or a class id of another family altogether (the offline state). A header whose
    // signature is damaged says nothing, and neither does a message database's class id whose
    // first word is damaged into something else: such a file may still hold mail.
    bool IsOtherStoreFile() const
    {
        if (signature != kSignature || fileKind == kMessageDatabase)
            return false;
        const bool family = (fileKind & ~0xFu) == (kMessageDatabase & ~0xFu);
        return family || classWord2 != kClassWord2 || classWord3 != kClassWord3;
    }

    bool HasIndex() const { return indexMessageCount != 0 && indexRootOffset != 0; }
};

} // namespace mendora
