/*
 * Makes the folders a save writes into and the SaveRequests that point at them.
 * CStoreSavePlan::Make must run first: it numbers the kept mailboxes and has MakeStoreTree build
 * their tree, after which Holds and Request find a store mailbox through m_placeOf in m_targets.
 * Carved mailboxes get no tree: each is named after the searched file and its position, with a
 * folder of its own only for .eml.
 */
#include "catalogue/StoreSave.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace mendora {

bool MakeSaveFolder(const std::string& folder, std::string& error)
{
    // EEXIST counts only once stat shows a directory; a plain file of that name is reported with
    // ENOTDIR's text, not with mkdir's error.
    if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
        error = "Cannot write to " + folder + ": " + std::strerror(ENOTDIR);
        return false;
    }
    error = "Cannot write to " + folder + ": " + std::strerror(errno);
    return false;
}

bool CStoreSavePlan::Make(const Store& store, const std::vector<bool>& keep, SaveFormat format,
                          const std::string& dir, std::string& error)
{
    m_format = format;
    // Kept mailboxes are numbered in store order, the order WithMailboxes keeps them in: keep
    // {true,false,true} gives m_placeOf {0, npos, 1}; mailboxes past the end of keep are not kept.
    m_placeOf.assign(store.mailboxes.size(), StoreFolder::npos);
    for (std::size_t i = 0, k = 0; i < store.mailboxes.size(); ++i)
        if (i < keep.size() && keep[i])
            m_placeOf[i] = k++;
    return MakeStoreTree(WithMailboxes(store, keep), format, dir, m_targets, error);
}

bool CStoreSavePlan::Holds(std::size_t mailbox) const
{
    return mailbox < m_placeOf.size() && m_placeOf[mailbox] != StoreFolder::npos;
}

SaveRequest CStoreSavePlan::Request(std::size_t mailbox, TextForm form) const
{
    const StoreTarget& target = m_targets.at(m_placeOf.at(mailbox));
    SaveRequest request;
    request.format = m_format;
    request.folder = target.folder;
    request.mailboxName = target.mailboxName;
    request.textForm = form;
    request.deletedFolder = std::string(kRecoveredDeletedFolder);
    return request;
}

std::string CarvedMailboxName(const std::string& file, std::size_t number, std::uint64_t position)
{
    // "/images/disk.img" with number 2 at 4096 gives "disk mailbox 2 at 4096"; a path without a
    // stem gives "Carved mailbox 2 at 4096".
    std::string stem = std::filesystem::path(file).stem().string();
    if (stem.empty())
        stem = "Carved";
    return stem + " mailbox " + std::to_string(number) + " at " + std::to_string(position);
}

bool MakeCarvedSaveRequest(const std::string& file, std::size_t number, std::uint64_t position,
                           SaveFormat format, const std::string& dir, TextForm form,
                           SaveRequest& request, std::string& error)
{
    const std::string name = CarvedMailboxName(file, number, position);
    request = SaveRequest{};
    request.format = format;
    request.folder = dir;
    request.mailboxName = name;
    request.textForm = form;
    if (format != SaveFormat::SaveAsEml)
        return true;
    request.folder = dir + "/" + name;
    return MakeSaveFolder(request.folder, error);
}

} // namespace mendora
