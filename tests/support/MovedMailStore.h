// Builds stores as the mail client leaves them after moving and deleting mail, for tests and
// benchmarks: each folder's mailbox holds deleted messages that are copies of messages another
// folder still lists (moved there, or to Deleted Items), deleted messages that are not (deleted
// for good), and near copies (a draft changed before it was sent: one line of the message is
// another), some of them with a block that later mail took over.
#pragma once

#include "FolderListBuilder.h"
#include "MailboxBuilder.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mendora::test {

// A message of a built store: its mailbox and its index in that mailbox's writer.
struct StoreMessage {
    std::size_t mailbox = 0;
    std::size_t index = 0;
    auto operator<=>(const StoreMessage&) const = default;
};

struct BuiltStore {
    struct Box {
        std::string file;   // in the store folder
        std::string folder; // its folder's name in the folder list
        std::uint32_t folderId = 0;
        std::uint32_t parentId = 1; // "Local Folders"
        CMailboxWriter writer;
    };
    std::vector<Box> boxes;
    // Every deleted copy, with the existing message it is a copy of.
    std::map<StoreMessage, StoreMessage> copies;
    // Every near copy, with the existing message it was changed from.
    std::map<StoreMessage, StoreMessage> nearCopies;

    // Writes Folders.dbx (the folders of a fresh store, each mailbox named by its folder) and
    // every mailbox into folder, which must exist. Fills in the messages' first blocks.
    void Write(const std::string& folder);
    // The deleted copies whose first block later mail did not take over: those a comparison
    // must find (a piece of a message is no copy, having no header of its own).
    std::map<StoreMessage, StoreMessage> FindableCopies() const;
    // The first block of a message, once written.
    std::uint32_t FirstBlock(const StoreMessage& m) const
    {
        return boxes[m.mailbox].writer.Messages()[m.index].firstBlock;
    }
};

// The text with one line of its body changed (the line's first letter, or a few words added).
std::string ChangeOneLine(const std::string& text, bool sameLength);

// A store of `mailboxes` mailboxes (Inbox, Work inside it, Deleted Items, Sent Items, then
// "Folder N"), `messages` each. deletedPercent of each mailbox's messages are deleted; of those,
// copyPercent are copies of a message the next mailbox lists, nearPercent near copies of one,
// and the rest deleted for good. reusePercent of the deleted messages of three blocks or more
// have one block (head, middle or tail in turn) taken over by a later listed message. The same
// arguments give the same store.
BuiltStore MakeMovedMailStore(std::uint32_t seed, std::size_t mailboxes, std::size_t messages,
                              unsigned deletedPercent = 30, unsigned copyPercent = 50,
                              unsigned nearPercent = 10, unsigned reusePercent = 25);

} // namespace mendora::test
