#include "dbx/TempFolder.h"

#include <mutex>
#include <set>

namespace mendora {

namespace {

// The folders of the live objects.
struct LiveFolders {
    std::mutex mutex;
    std::set<std::string> paths;
};

LiveFolders& Live()
{
    static LiveFolders* live = new LiveFolders; // never destroyed: objects may outlive statics
    return *live;
}

void RemoveFolder(const std::string& path)
{
    platform::RemoveTree(path); // removes links, never what they point to
}

} // namespace

std::string CTempFolder::UserTempFolder()
{
    return platform::UserTempFolder();
}

CTempFolder::CTempFolder()
{
    std::string templ = UserTempFolder() + "/mendora-XXXXXX";
    // Made for the user alone (mode 0700) under a name nobody else can have taken.
    if (!platform::CreatePrivateFolder(templ))
        return;
    m_path = templ + "/";
    LiveFolders& live = Live();
    std::lock_guard lock(live.mutex);
    live.paths.insert(m_path);
}

CTempFolder::~CTempFolder()
{
    if (m_path.empty())
        return;
    LiveFolders& live = Live();
    std::lock_guard lock(live.mutex);
    live.paths.erase(m_path);
    RemoveFolder(m_path);
}

void CTempFolder::RemoveAllNow()
{
    LiveFolders& live = Live();
    std::lock_guard lock(live.mutex);
    for (const std::string& path : live.paths)
        RemoveFolder(path);
}

} // namespace mendora
