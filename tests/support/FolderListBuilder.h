// Builds folder lists (Folders.dbx) for tests: the header with the folder list's class id, an
// index tree over one object per folder, laid out as the mail client lays out its own.
#pragma once

#include "MailboxBuilder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mendora::test {

struct BuiltFolder {
    std::uint32_t id = 0;
    std::uint32_t parent = 0; // 0xFFFFFFFF for the top folder
    std::string name;
    std::string file; // empty: the folder has no mailbox file
    std::uint32_t kind = 3;
    std::uint32_t special = 0;
};

// The folders of a fresh store as the client makes them: "Outlook Express" (0) holding "Local
// Folders" (1), which holds Inbox (4, Inbox.dbx), Outbox (5, Outbox.dbx), Sent Items (6),
// Deleted Items (7) and Drafts (8).
std::vector<BuiltFolder> FreshStoreFolders();

// The folder list of these folders, in the given order; objects start at 0x24BC, the tree
// follows them (one node per 51 folders under a root when there are more).
CMailboxImage BuildFolderList(const std::vector<BuiltFolder>& folders);

} // namespace mendora::test
