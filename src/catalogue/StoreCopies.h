// How the copies found in a store are told to the user (Copies.h finds them): each original by
// the folder that holds it, and the one line that sums them up, which the command line prints
// after its scan and its save and the desktop program's save shows on its last page.
#pragma once

#include "catalogue/Store.h"

#include <cstddef>
#include <map>
#include <string>

namespace mendora {

// The folder of the store's mailbox as the copies' texts name it: its name ("Work"), or its path
// ("Local Folders/Inbox/Work") where another folder of the store has the same name.
std::string CopyHolderFolder(const Store& store, std::size_t mailbox);

// "16 deleted messages are copies of mail the store still holds (Work: 6, Deleted Items: 10)":
// byOrigin counts the copies by the mailbox of their originals, named in the store's order.
std::string StoreCopiesText(const Store& store, const std::map<std::size_t, std::size_t>& byOrigin);

} // namespace mendora
