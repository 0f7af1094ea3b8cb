// What a file of an Outlook Express store is, told by its first 16 bytes alone: the signature
// and the class id that follows it. A message database (a mailbox) and the folder list
// (Folders.dbx) differ in the class id's first word; the other files of a store (the offline
// state, the POP3 list) carry a neighbour of those words or another class id altogether. The
// rule is the store reader's (DbxHeader::IsOtherStoreFile): a file with the signature is a
// mailbox unless its class id says it is another file of the store, so a mailbox whose class id
// is damaged is still taken for one. A file without the signature is none of these, whatever
// its name.
#pragma once

#include "dbx/ByteOrder.h"
#include "dbx/DbxHeader.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace mendora {

enum class StoreFileKind {
    NotStoreFile, // no Outlook Express signature
    Mailbox,      // a message database
    FolderList,   // Folders.dbx
    OtherFile,    // another file of a store: Offline.dbx, Pop3uidl.dbx
};

inline constexpr std::size_t kFileSignatureSize = 16;

inline StoreFileKind StoreFileKindOf(std::span<const std::uint8_t, kFileSignatureSize> bytes)
{
    DbxHeader h;
    h.signature = LoadU32LE(bytes.data() + DbxHeader::kSignatureAt);
    h.fileKind = LoadU32LE(bytes.data() + DbxHeader::kFileKindAt);
    h.classWord2 = LoadU32LE(bytes.data() + DbxHeader::kClassWordsAt);
    h.classWord3 = LoadU32LE(bytes.data() + DbxHeader::kClassWordsAt + 4);
    if (h.signature != DbxHeader::kSignature)
        return StoreFileKind::NotStoreFile;
    if (h.fileKind == DbxHeader::kFolderList)
        return StoreFileKind::FolderList;
    return h.IsOtherStoreFile() ? StoreFileKind::OtherFile : StoreFileKind::Mailbox;
}

} // namespace mendora
