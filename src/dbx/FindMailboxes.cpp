#include "dbx/FindMailboxes.h"

#include "dbx/FileSignature.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace mendora {

namespace {

bool Stopped(const std::atomic<bool>* stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The kernel's own file systems hold no mail, and some of their files have effects when read.
bool IsKernelFileSystem(int folderFd)
{
#ifdef __linux__
    struct statfs fs {};
    if (::fstatfs(folderFd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
        return true;
    default:
        return false;
    }
#else
    (void)folderFd;
    return false;
#endif
}

// What one folder holds: its subfolders and its regular files, each list in byte order.
struct Listing {
    std::vector<std::string> folders;
    std::vector<std::string> files;
};

Listing ListFolder(DIR* dir)
{
    Listing listing;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems do not say; ask without following a link.
            struct stat st {};
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR)
            listing.folders.emplace_back(name);
        else if (type == DT_REG)
            listing.files.emplace_back(name);
        // links, devices, pipes and sockets are passed over
    }
    std::sort(listing.folders.begin(), listing.folders.end());
    std::sort(listing.files.begin(), listing.files.end());
    return listing;
}

// The kind of the file name in the folder, and its size when it is a mailbox. A file that
// cannot be opened or is shorter than a signature is none.
StoreFileKind LookAt(int folderFd, const std::string& name, std::uint64_t& size)
{
    // No link is followed, and a file that turned into a pipe since the listing cannot block.
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return StoreFileKind::NotStoreFile;
    std::array<std::uint8_t, kFileSignatureSize> bytes{};
    StoreFileKind kind = StoreFileKind::NotStoreFile;
    struct stat st {};
    if (::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()))
        kind = StoreFileKindOf(bytes);
    if (kind == StoreFileKind::Mailbox) {
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            size = static_cast<std::uint64_t>(st.st_size);
        else
            kind = StoreFileKind::NotStoreFile;
    }
    ::close(fd);
    return kind;
}

class CFinder {
public:
    CFinder(IFindObserver* observer, const std::atomic<bool>* stop) : m_observer(observer), m_stop(stop) {}

    FindResult Run(const std::string& top)
    {
        std::vector<std::string> pending{top};
        bool atTop = true;
        while (!pending.empty()) {
            if (Stopped(m_stop)) {
                m_result.stopped = true;
                break;
            }
            std::string folder = std::move(pending.back());
            pending.pop_back();
            m_result.totals.folder = folder;
            if (m_observer)
                m_observer->OnProgress(m_result.totals);

            // The top is followed if it is a link; nothing below it is.
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (atTop ? 0 : O_NOFOLLOW));
            if (fd < 0) {
                if (atTop) {
                    m_result.openError = std::strerror(errno);
                    return std::move(m_result);
                }
                Skip(folder);
                continue;
            }
            if (!FirstVisit(fd) || IsKernelFileSystem(fd)) {
                // (the top too: it is searched, and holds nothing to find)
                m_result.opened = m_result.opened || atTop;
                atTop = false;
                ::close(fd);
                continue;
            }
            DIR* dir = ::fdopendir(fd);
            if (!dir) {
                ::close(fd);
                if (atTop) {
                    m_result.openError = std::strerror(errno);
                    return std::move(m_result);
                }
                Skip(folder);
                continue;
            }
            atTop = false;
            m_result.opened = true;
            ++m_result.totals.folders;
            const Listing listing = ListFolder(dir);
            const bool complete = LookAtFiles(::dirfd(dir), folder, listing.files);
            ::closedir(dir);
            if (!complete) {
                m_result.stopped = true;
                break;
            }
            for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it)
                pending.push_back(Join(folder, *it));
        }
        return std::move(m_result);
    }

private:
    // A folder reached a second time (a bind mount inside itself) is not read again.
    bool FirstVisit(int fd)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return true;
        return m_visited.emplace(st.st_dev, st.st_ino).second;
    }

    void Skip(const std::string& folder)
    {
        ++m_result.totals.skipped;
        if (m_result.skippedFolders.size() < FindResult::kMaxSkippedListed)
            m_result.skippedFolders.push_back(folder);
    }

    // Looks at the folder's files and reports what they make; false when stopped half way.
    bool LookAtFiles(int fd, const std::string& folder, const std::vector<std::string>& files)
    {
        FoundPlace place;
        bool storeFiles = false;
        for (const std::string& name : files) {
            if (Stopped(m_stop))
                return false;
            ++m_result.totals.files;
            std::uint64_t size = 0;
            switch (LookAt(fd, name, size)) {
            case StoreFileKind::Mailbox:
                place.mailboxes.push_back({name, size});
                place.size += size;
                break;
            case StoreFileKind::FolderList:
                place.hasFolderList = true;
                storeFiles = true;
                break;
            case StoreFileKind::OtherFile:
                storeFiles = true;
                break;
            case StoreFileKind::NotStoreFile:
                break;
            }
        }
        if (place.mailboxes.empty())
            return true;
        if (storeFiles || place.mailboxes.size() > 1) {
            place.kind = FoundPlace::Kind::Store;
            place.path = folder;
        } else {
            place.kind = FoundPlace::Kind::LooseMailbox;
            place.path = Join(folder, place.mailboxes.front().file);
        }
        if (m_observer)
            m_observer->OnFound(place);
        m_result.places.push_back(std::move(place));
        return true;
    }

    IFindObserver* m_observer;
    const std::atomic<bool>* m_stop;
    FindResult m_result;
    std::set<std::pair<dev_t, ino_t>> m_visited;
};

} // namespace

FindResult FindMailboxes(const std::string& top, IFindObserver* observer, const std::atomic<bool>* stop)
{
    return CFinder(observer, stop).Run(top);
}

} // namespace mendora
