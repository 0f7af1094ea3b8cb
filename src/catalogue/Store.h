// An Outlook Express store: a folder holding one mailbox file per mail folder and the folder
// list (Folders.dbx) that names the folders and nests them. ReadStore finds which mailbox
// belongs to which folder; MakeStoreTree makes that tree of folders in a destination, as mbox
// files the way Thunderbird keeps them or as folders for .eml files and .dbx mailboxes.
//
// The folder list only ever adds names: a folder list that is missing or damaged leaves the
// mailboxes it does not name at the top of the tree, under their file names, and a store is
// never refused for it.
#pragma once

#include "catalogue/SaveWriters.h"
#include "dbx/FolderList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mendora {

inline constexpr std::string_view kFolderListFile = "Folders.dbx";
// The subfolder of a store's save that takes the deleted messages of a folder.
inline constexpr std::string_view kRecoveredDeletedFolder = "Recovered deleted";

struct StoreFolder {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::string name;             // as the client shows it, in UTF-8
    std::size_t parent = npos;    // index in Store::folders; npos at the top
    std::size_t mailbox = npos;   // index in Store::mailboxes; npos for a folder without one
};

struct StoreMailbox {
    std::string file;           // its name in the store folder
    std::string path;           // store folder and file
    std::uint64_t size = 0;
    std::size_t folder = 0;     // index in Store::folders
    bool named = false;         // a folder of the folder list names it
};

struct Store {
    std::string path;
    FolderListState folderList = FolderListState::Unreadable; // Unreadable also when there is none
    bool hasFolderList = false;
    // The folders that hold a mailbox or lead to one, parents before their children, in the
    // order of the client's tree; then one folder for each mailbox no folder names.
    std::vector<StoreFolder> folders;
    // The mailboxes in the order of their folders.
    std::vector<StoreMailbox> mailboxes;
    // The other files of the store with a .dbx name: the folder list, the offline state.
    std::vector<std::string> otherFiles;
};

// Reads the store at folder: its .dbx files (any case of the extension) and its folder list.
// False, with the reason, only when the folder cannot be listed.
bool ReadStore(const std::string& folder, Store& store, std::string& error);

// The store with only the mailboxes keep marks (by index), in the same order, and only the
// folders that hold one of them or lead to one.
Store WithMailboxes(const Store& store, const std::vector<bool>& keep);

// The folder's names from the top down.
std::vector<std::string> FolderNames(const Store& store, std::size_t folder);
// The same joined by "/".
std::string FolderPath(const Store& store, std::size_t folder);

// Where a mailbox of the store is saved: the SaveRequest's folder and mailboxName.
struct StoreTarget {
    std::string folder;
    std::string mailboxName;
};

// Makes the store's folder tree inside dir, which must exist, and returns the target of each
// mailbox (by index). mbox: a folder is a file named by its display name, its subfolders go into
// "<file>.sbd" beside it; the file of a folder with a mailbox is left to the save, that of a
// folder without one is made empty. .eml and .dbx: a folder is a folder by its display name.
// Names are safe on every desktop file system. What an earlier save made in dir is used again (a
// folder, an mbox file and its ".sbd" folder; see SaveAgain.h); any other name taken in dir (or
// by a sibling, in any case) gets a number. False, with the reason, when a folder cannot be made.
bool MakeStoreTree(const Store& store, SaveFormat format, const std::string& dir,
                   std::vector<StoreTarget>& targets, std::string& error);

// A name stored in the client's code page, in UTF-8: kept when it is well-formed UTF-8 already,
// else read as Windows-1252 (the code page of Western European systems); bytes that code page
// leaves undefined become '_'.
std::string FolderNameUtf8(std::string_view stored);

} // namespace mendora
