// The command line's commands over a whole store (a folder of mailboxes with its folder list):
// scan lists each mailbox with its folder and counts, save writes the store's folder tree. The
// mailboxes are worked on in parallel, one per processor (at most four at once).
#pragma once

#include "catalogue/SaveWriters.h"

#include <string>

namespace mendora::cli {

// Exit status as for one mailbox: 0 done, 1 the folder or some mailbox could not be read.
int ScanStore(const std::string& folder, bool json, TextForm form);

// Recovers every mailbox of the store and saves the rows of the scope into dir (created when
// missing): each folder by its display name, nested as in the mail client, the deleted messages
// of a folder in a subfolder of it, but those that are copies of mail the store still holds
// unless keepCopies. 0 done, 1 something could not be read or written.
int SaveStore(const std::string& folder, SaveFormat format, SaveScope scope,
              const std::string& dir, TextForm form, bool keepCopies);

} // namespace mendora::cli
