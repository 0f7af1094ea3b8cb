// The command line's find: where on a disk the mail is. It searches a folder tree for stores and
// loose mailboxes by their signatures (dbx/FindMailboxes.h), as the desktop program's "Find
// mailboxes" does, and prints each as it is found: a table, or one JSON document with --json.
#pragma once

#include <string>

namespace mendora::cli {

// 0 done (also when nothing is found or the search was interrupted), 1 the folder cannot be read.
int Find(const std::string& folder, bool json);

} // namespace mendora::cli
