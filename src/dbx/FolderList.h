// The folder list of an Outlook Express store (Folders.dbx): which folders the mail client shows,
// how they nest, and which mailbox file holds each folder's mail. It is read with the same care
// as a mailbox: opened read-only, read with positioned reads only, and every node and object
// checked before it is used. What does not check out is left out; the rest is still given.
#pragma once

#include "dbx/FolderObject.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mendora {

enum class FolderListState {
    Read,           // every node and object checked out
    Damaged,        // some did not: the folders are those that did
    NotAFolderList, // the file's header names another kind of file, or the file is too short
    Unreadable,     // the file is missing or cannot be opened or read
};

std::string_view FolderListStateText(FolderListState state);

struct FolderList {
    FolderListState state = FolderListState::Unreadable;
    std::vector<FolderObject> folders; // in the order of the list's index, each object once
};

// Reads the folder list at path. Never throws: a file that cannot be read gives no folders.
FolderList ReadFolderList(const std::string& path);

} // namespace mendora
