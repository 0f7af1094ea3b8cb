// What the command line says about a mailbox before it reads one: that it cannot be opened and
// why, or that it does not start like an Outlook Express mailbox and is read all the same.
#pragma once

#include <string>

namespace mendora::cli {

// Says on stderr that the mailbox cannot be opened, and why; the exit status for it.
int CannotOpen(const std::string& mailbox, const std::string& reason);

// Opens the mailbox as the run will and looks at its first bytes: false, having said why, when
// it cannot be opened. A file that does not start like an Outlook Express database is read all
// the same (a damaged header is what the run recovers from), after a warning that says so and
// what is done with it: action is "scanning", "reading" or "saving".
bool CheckMailbox(const std::string& mailbox, const char* action);

} // namespace mendora::cli
