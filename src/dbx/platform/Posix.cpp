// The engine's operating-system calls on Linux and other POSIX systems.
#include "dbx/platform/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace mendora::platform {

int OpenForReading(const std::string& path)
{
    // O_CLOEXEC keeps the descriptor out of programs this process executes, and O_NOCTTY keeps a
    // terminal opened here from becoming the process's controlling terminal.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

bool Describe(int fd, FileKind& kind, std::uint64_t& length)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    // Zeroed first so that a folder or another kind of file reports length 0.
    length = 0;
    if (S_ISREG(st.st_mode)) {
        kind = FileKind::Regular;
        length = static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
        kind = FileKind::BlockDevice;
        // fstat reports no useful size for a block device, so its size is where a seek to the end
        // lands; this moves the descriptor's position, which ReadAt's pread never uses.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0)
            return false;
        length = static_cast<std::uint64_t>(end);
    } else if (S_ISDIR(st.st_mode)) {
        kind = FileKind::Directory;
    } else {
        kind = FileKind::Other;
    }
    return true;
}

std::int64_t FileLength(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t ReadAt(int fd, void* out, std::size_t n, std::uint64_t position)
{
    for (;;) {
        // The offset goes with each call, so threads never share a position; a short count is
        // returned as it is, for the caller to loop over.
        const ssize_t r = ::pread(fd, out, n, static_cast<off_t>(position));
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

std::int64_t WriteAt(int fd, const void* data, std::size_t n, std::uint64_t position)
{
    for (;;) {
        const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(position));
        if (w >= 0 || errno != EINTR)
            return w;
    }
}

std::int64_t Write(int fd, const void* data, std::size_t n)
{
    for (;;) {
        const ssize_t w = ::write(fd, data, n);
        if (w >= 0 || errno != EINTR)
            return w;
    }
}

int Close(int fd)
{
    // After EINTR the descriptor is closed all the same on Linux; it is no failure to flush.
    if (::close(fd) != 0 && errno != EINTR)
        return -1;
    return 0;
}

int CreateOutputFile(const std::string& path)
{
    // O_NOFOLLOW makes the open fail with ELOOP when the name is a symbolic link; O_TRUNC empties
    // a file already there.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int CreateUniqueFile(std::string& templ, std::size_t suffixLength)
{
    // The chosen name is written in place into templ's buffer.
    return ::mkostemps(templ.data(), static_cast<int>(suffixLength), O_CLOEXEC);
}

bool CreatePrivateFolder(std::string& templ)
{
    // mkdtemp creates the folder with mode 0700 under a name nobody else can have taken.
    return ::mkdtemp(templ.data()) != nullptr;
}

int OpenNamelessFile(const std::string& folder)
{
    // O_TMPFILE makes a file with no name inside folder; where the file system lacks it, the call
    // fails with errno set.
    return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

bool PathExists(const std::string& path)
{
    struct stat st {};
    // lstat makes a link count as present even when what it points to is gone.
    return ::lstat(path.c_str(), &st) == 0;
}

void RemoveFile(const std::string& path)
{
    ::unlink(path.c_str());
}

void RemoveTree(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec); // removes links, never what they point to
}

std::string UserTempFolder()
{
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string dir = (env && *env) ? env : "/tmp";
    // Trims trailing slashes but keeps a lone root: "/tmp//" becomes "/tmp", and "/" stays "/".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

} // namespace mendora::platform
