/*
 * Builds the line that tells how many deleted messages copy mail the store still holds. Each
 * original mailbox's count is paired with its folder's name, or with the folder's path when that
 * name is shared, and the counts are summed for CopiesText.
 */
#include "catalogue/StoreCopies.h"

#include "catalogue/Copies.h"

#include <utility>
#include <vector>

namespace mendora {

std::string CopyHolderFolder(const Store& store, std::size_t mailbox)
{
    const std::size_t folder = store.mailboxes.at(mailbox).folder;
    const std::string& name = store.folders[folder].name;
    // A single other folder with the same name, anywhere in the tree, is enough to switch to the
    // path.
    for (std::size_t f = 0; f < store.folders.size(); ++f)
        if (f != folder && store.folders[f].name == name)
            return FolderPath(store, folder);
    return name;
}

std::string StoreCopiesText(const Store& store, const std::map<std::size_t, std::size_t>& byOrigin)
{
    std::vector<std::pair<std::string, std::size_t>> byFolder;
    std::size_t total = 0;
    for (const auto& [mailbox, count] : byOrigin) {
        byFolder.emplace_back(CopyHolderFolder(store, mailbox), count);
        total += count;
    }
    return CopiesText(total, "store", byFolder);
}

} // namespace mendora
