/*
 * Checks a mailbox before a run by opening it through CSourceFile and reading its signature bytes;
 * a failed read or a wrong signature only earns a warning on stderr.
 */
#include "cli/MailboxCheck.h"

#include "dbx/DbxHeader.h"
#include "dbx/SourceFile.h"

#include <array>
#include <cstdint>
#include <iostream>

namespace mendora::cli {

int CannotOpen(const std::string& mailbox, const std::string& reason)
{
    std::cerr << "cannot open '" << mailbox << "': " << reason << "\n";
    return 1;
}

bool CheckMailbox(const std::string& mailbox, const char* action)
{
    CSourceFile file;
    if (!file.Open(mailbox)) {
        // The reason is CSourceFile's own open error.
        CannotOpen(mailbox, file.OpenError());
        return false;
    }
    std::array<std::uint8_t, DbxHeader::kSignatureSize> start{};
    try {
        file.ReadAt(0, start.data(), start.size());
    } catch (const CReadError& e) {
        std::cerr << "warning: '" << mailbox << "': " << e.what() << "; " << action
                  << " it anyway\n";
        // An unreadable start is only a warning; true lets the run go on.
        return true;
    }
    if (!DbxHeader::HasSignature(start))
        std::cerr << "warning: '" << mailbox
                  << "' does not start like an Outlook Express mailbox; " << action
                  << " it anyway\n";
    return true;
}

} // namespace mendora::cli
