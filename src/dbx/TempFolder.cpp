#include "dbx/TempFolder.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <vector>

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
    std::error_code ec;
    std::filesystem::remove_all(path, ec); // removes links, never what they point to
}

} // namespace

std::string CTempFolder::UserTempFolder()
{
    const char* env = std::getenv("TMPDIR");
    std::string dir = (env && *env) ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

CTempFolder::CTempFolder()
{
    std::string templ = UserTempFolder() + "/mendora-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // mkdtemp creates the folder with mode 0700 under a name nobody else can have taken.
    if (::mkdtemp(buf.data()) == nullptr)
        return;
    m_path = std::string(buf.data()) + "/";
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

int CreateOutputFile(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace mendora
