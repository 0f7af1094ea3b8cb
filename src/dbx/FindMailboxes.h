// Finding the mail on a disk: a user who mounts an old Windows disk does not know that Outlook
// Express kept its store deep under "Documents and Settings". FindMailboxes searches a folder
// tree for the files of stores by their signatures (FileSignature.h), never by their names: any
// name, any letter case, any depth. Symbolic links are not followed, folders that cannot be read
// are passed over and counted, and the kernel's own file systems (/proc, /sys and the like) are
// not entered, where some files act when read or block. Only regular files are opened, never
// waiting for one, and only their first 16 bytes are read.
//
// A folder that holds mailboxes is a store when it also holds the folder list or another file
// of a store, or when it holds two mailboxes or more: the store is what the user opens. A single
// mailbox with nothing of a store beside it is a loose mailbox (a copy, a backup). Each is
// reported as soon as its folder has been read, in the order of a walk that takes the names of
// a folder in byte order, so the same tree always gives the same list.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace mendora {

struct FoundMailbox {
    std::string file; // its name in its folder
    std::uint64_t size = 0;
};

struct FoundPlace {
    enum class Kind { Store, LooseMailbox };
    Kind kind = Kind::Store;
    std::string path;           // the store's folder, or the loose mailbox's file
    bool hasFolderList = false; // a store whose folder list is there
    std::vector<FoundMailbox> mailboxes; // a loose mailbox: itself
    std::uint64_t size = 0;     // of the mailboxes together
};

struct FindProgress {
    std::uint64_t files = 0;   // regular files looked at
    std::uint64_t folders = 0; // folders read
    std::uint64_t skipped = 0; // folders that could not be read
    std::string folder;        // the folder being read
};

class IFindObserver {
public:
    virtual ~IFindObserver() = default;
    virtual void OnFound(const FoundPlace& place) = 0;
    // Before each folder is read.
    virtual void OnProgress(const FindProgress& progress) { (void)progress; }
};

struct FindResult {
    static constexpr std::size_t kMaxSkippedListed = 1000;
    bool opened = false;        // the top folder could be read
    std::string openError;      // why not
    bool stopped = false;       // the stop flag ended the search early
    std::vector<FoundPlace> places;
    FindProgress totals;
    // Folders that could not be read (the first kMaxSkippedListed; totals.skipped counts all).
    std::vector<std::string> skippedFolders;
};

// Searches the tree under top (followed if it is itself a symbolic link). stop, when given, is
// looked at before each file and folder. observer, when given, sees each place as it is found.
FindResult FindMailboxes(const std::string& top, IFindObserver* observer = nullptr,
                         const std::atomic<bool>* stop = nullptr);

} // namespace mendora
