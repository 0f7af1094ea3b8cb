/*
 * Helpers for a scan set and its mailboxes. For a store the accessors read store.mailboxes;
 * otherwise they read the found list, and the image kind names its mailboxes by byte position.
 * Each uses at, so a bad index throws std::out_of_range. TreeNodes turns either form into a flat
 * node list linked by parent index.
 */
#include "wizard/ScanSet.h"

#include "dbx/DbxHeader.h"
#include "dbx/SourceFile.h"

#include <array>
#include <sys/stat.h>

namespace mendora {

// True only for a regular file or block device, at least a signature long, whose first bytes lack
// the dbx signature; a missing path, a folder, a short file or a read error all give false.
bool LooksLikeOtherFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        return false;
    CSourceFile file;
    if (!file.Open(path) || file.Length() < DbxHeader::kSignatureSize)
        return false;
    std::array<std::uint8_t, DbxHeader::kSignatureSize> start{};
    try {
        file.ReadAt(0, start.data(), start.size());
    } catch (const CReadError&) {
        return false;
    }
    return !DbxHeader::HasSignature(start);
}

std::string GroupedNumber(std::uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string out;
    // A space goes before each digit that starts a group of three counted from the right, e.g.
    // 1234567 gives "1 234 567" and 999 stays "999".
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ' ';
        out += digits[i];
    }
    return out;
}

std::string CScanSet::MailboxFile(std::size_t mailbox) const
{
    return kind == Kind::Store ? store.mailboxes.at(mailbox).path : path;
}

std::uint64_t CScanSet::MailboxSize(std::size_t mailbox) const
{
    return kind == Kind::Store ? store.mailboxes.at(mailbox).size : found.at(mailbox).length;
}

std::string CScanSet::MailboxName(std::size_t mailbox) const
{
    if (kind == Kind::Image)
        return "Mailbox " + std::to_string(mailbox + 1) + " at " + GroupedNumber(found.at(mailbox).position);
    const StoreMailbox& m = store.mailboxes.at(mailbox);
    return FolderPath(store, m.folder);
}

std::vector<FolderNode> CScanSet::TreeNodes() const
{
    std::vector<FolderNode> nodes;
    if (kind == Kind::Image) {
        for (std::size_t k = 0; k < found.size(); ++k)
            nodes.push_back({QString::fromStdString(MailboxName(k)), -1, static_cast<int>(k)});
        return nodes;
    }
    // The store's folders come parents first, as the tree wants them.
    for (const StoreFolder& f : store.folders) {
        FolderNode node;
        node.name = QString::fromStdString(f.name);
        // npos becomes -1: a top-level folder, or a folder with no mailbox of its own.
        node.parent = f.parent == StoreFolder::npos ? -1 : static_cast<int>(f.parent);
        node.mailbox = f.mailbox == StoreFolder::npos ? -1 : static_cast<int>(f.mailbox);
        nodes.push_back(node);
    }
    return nodes;
}

} // namespace mendora
