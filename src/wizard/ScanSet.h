// The mailboxes of a scan that reads more than one: a store (a folder of mailboxes with the
// folder list that names and nests them), or the mailboxes that a search of any other file found
// in it (a disk image, a mailbox with bytes missing or added in front). A row's mailbox number
// (RecoveredMessage::mailbox) is its mailbox's place here. Each mailbox is recovered by an
// engine of its own, which the set keeps for the previews and the save once the run is over.
#pragma once

#include "catalogue/Store.h"
#include "dbx/Carve.h"
#include "views/ItemTreeView.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace mendora {

class CDbxRecovery;

struct CScanSet {
    enum class Kind { Store, Image };

    Kind kind = Kind::Store;
    std::string path;                  // the store's folder, or the file searched
    Store store;                       // a store: its folders and mailboxes, in mailbox order
    std::vector<CarvedMailbox> found;  // an image: the mailboxes found, in mailbox order
    std::vector<std::shared_ptr<CDbxRecovery>> engines; // by mailbox number

    std::size_t Count() const { return engines.size(); }
    // The file an engine opens for the mailbox: its own, or the file searched.
    std::string MailboxFile(std::size_t mailbox) const;
    // Bytes of the mailbox, which weigh its share of the progress.
    std::uint64_t MailboxSize(std::size_t mailbox) const;
    // How the pages name the mailbox: the folder's path in the store ("Local Folders/Inbox"), or
    // "Mailbox 1 at 1 059 540".
    std::string MailboxName(std::size_t mailbox) const;
    // The folder tree's nodes: the store's folders, or one node per mailbox found.
    std::vector<FolderNode> TreeNodes() const;
};

// Whether a file to scan looks like anything but a mailbox: a regular file or a block device
// whose first bytes are not those of an Outlook Express mailbox. A file that cannot be opened
// or read, a pipe and the like do not: the scan of one mailbox says what is wrong with them.
bool LooksLikeOtherFile(const std::string& path);

// A number with its thousands set apart by spaces: 1 059 540.
std::string GroupedNumber(std::uint64_t value);

} // namespace mendora
