/*
 * Helps a save decide whether what it would write is already in the target folder. Every lookup is
 * relative to an open folder descriptor and does not follow a link at the final name. EntriesOf
 * snapshots the folder's names before writing. FileHolds compares an existing file with a
 * message's bytes, and MboxFolderCanBeUsedAgain checks a name and its ".sbd" sibling.
 * FileWithTheSameMessages compares a finished file with the names found taken: an mbox byte for
 * byte, a .dbx by digests of the messages its index lists. Each descriptor opened here is closed
 * before returning.
 */
#include "catalogue/SaveAgain.h"

#include "catalogue/TextDigest.h"
#include "dbx/DbxHeader.h"
#include "dbx/DbxRecovery.h"
#include "dbx/MessageInfo.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace mendora {

namespace {

// A regular file of the folder opened for reading, never through a link; -1 (errno set) when it
// is none.
int OpenRegular(int dirFd, const std::string& name, struct stat& st)
{
    // O_NONBLOCK keeps a FIFO or device at that name from blocking the open before fstat rejects
    // it. O_NOFOLLOW makes a link fail to open.
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // EINVAL lets callers that test errno == ENOENT treat a non-regular entry as something
        // present, not as absent.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Whether the two open files hold the same bytes.
bool SameBytes(int a, int b, off_t size)
{
    // Compares in 64 KiB chunks; a short read on either file counts as different. For example,
    // size 70000 reads 65536 then 4464 bytes.
    std::array<char, 65536> x{}, y{};
    for (off_t at = 0; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<off_t>(size - at, x.size()));
        if (::pread(a, x.data(), n, at) != static_cast<ssize_t>(n) ||
            ::pread(b, y.data(), n, at) != static_cast<ssize_t>(n) || std::memcmp(x.data(), y.data(), n) != 0)
            return false;
        at += static_cast<off_t>(n);
    }
    return true;
}

// The messages a .dbx mailbox's index lists, in order, as digests of their texts; none when it
// cannot be read.
std::optional<std::vector<TextDigest>> ListedMessages(const std::string& path)
{
    CSourceFile file;
    // Only the fixed header bytes at offset 0 are read; a short read or CReadError means no list.
    std::vector<std::uint8_t> bytes(DbxHeader::kSize);
    if (!file.Open(path))
        return std::nullopt;
    try {
        if (file.ReadAt(0, bytes.data(), bytes.size()) != bytes.size())
            return std::nullopt;
    } catch (const CReadError&) {
        return std::nullopt;
    }
    const DbxHeader header = DbxHeader::Decode(
        std::span<const std::uint8_t, DbxHeader::kSize>(bytes.data(), DbxHeader::kSize));
    std::vector<TextDigest> out;
    // A mailbox without an index yields an empty list, not none, so it equals another index-less
    // mailbox's list.
    if (!header.HasIndex())
        return out;
    CDbxRecovery engine;
    if (!engine.OpenSource(path) ||
        !engine.CollectIndexOffsets(header.indexRootOffset, header.indexMessageCount))
        return std::nullopt;
    CDbxRecovery::CCopyContext context;
    std::string text;
    try {
        for (const std::uint32_t offset : engine.IndexOffsets()) {
            // A zero offset or a message without its data attribute makes the whole list
            // unreadable rather than partial.
            if (offset == 0)
                return std::nullopt;
            engine.ReadMessageInfo(offset);
            if (!(engine.GetAttributeMask() & (1u << MessageInfo::kMessageDataAttribute)))
                return std::nullopt;
            // The copy context and text buffer are reused for every message; text is overwritten
            // each time.
            engine.CopyMessage(engine.GetAttributeValue(MessageInfo::kMessageDataAttribute), context, text);
            out.push_back(DigestOf(text));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::unordered_set<std::string> EntriesOf(int dirFd)
{
    std::unordered_set<std::string> names;
    // Reopening "." leaves the caller's descriptor open; fdopendir takes over fd, so closedir
    // closes it, and only a failed fdopendir needs the manual close.
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..")
            names.emplace(name);
    }
    ::closedir(dir);
    return names;
}

bool IsFolderAt(int dirFd, const std::string& name)
{
    // errno is restored so a caller can still test the errno of a call made just before, such as a
    // failed mkdirat.
    const int saved = errno;
    struct stat st {};
    const bool folder = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    errno = saved;
    return folder;
}

bool MboxFolderCanBeUsedAgain(int dirFd, const std::string& name, bool withMailbox)
{
    struct stat st {};
    const std::string sub = name + ".sbd";
    // The ".sbd" sibling must be absent or a real folder; any stat failure other than ENOENT
    // refuses the name.
    if (::fstatat(dirFd, sub.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? !S_ISDIR(st.st_mode)
                                                                      : errno != ENOENT)
        return false;
    const int fd = OpenRegular(dirFd, name, st);
    // Nothing at name means usable; any other failure, including a non-regular entry, means not.
    if (fd < 0)
        return errno == ENOENT;
    char head[5] = {};
    // An empty file always fits. A non-empty one fits only with a mailbox, and only when its first
    // five bytes are "From ".
    const bool mbox = st.st_size == 0 ||
                      (withMailbox && ::pread(fd, head, sizeof head, 0) == 5 && std::memcmp(head, "From ", 5) == 0);
    ::close(fd);
    return mbox;
}

bool FileHolds(int dirFd, const std::string& name, std::string_view bytes)
{
    struct stat st {};
    const int fd = OpenRegular(dirFd, name, st);
    if (fd < 0)
        return false;
    // A different size rejects without reading. Empty bytes against an empty file skip the loop
    // and match.
    bool same = static_cast<std::uint64_t>(st.st_size) == bytes.size();
    std::array<char, 65536> buffer{};
    for (std::size_t at = 0; same && at < bytes.size();) {
        const std::size_t n = std::min(buffer.size(), bytes.size() - at);
        same = ::pread(fd, buffer.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n) &&
               std::memcmp(buffer.data(), bytes.data() + at, n) == 0;
        at += n;
    }
    ::close(fd);
    return same;
}

std::string FileWithTheSameMessages(int dirFd, const std::string& path, const std::string& ours,
                                    const std::vector<std::string>& taken, bool dbx)
{
    struct stat mine {};
    const int fd = OpenRegular(dirFd, ours, mine);
    if (fd < 0)
        return {};
    std::optional<std::vector<TextDigest>> ourMessages;
    std::string found;
    for (const std::string& name : taken) {
        struct stat st {};
        const int other = OpenRegular(dirFd, name, st);
        if (other < 0)
            continue;
        bool same = false;
        if (!dbx) {
            same = st.st_size == mine.st_size && SameBytes(fd, other, st.st_size);
        } else if (st.st_size == mine.st_size) { // the layout of the same messages is the same
            // Joins path and name with exactly one slash: "out" and "out/" both give "out/a.dbx".
            const std::string folder = path.empty() || path.back() == '/' ? path : path + "/";
            // Our list is built at most once, and only when some taken file has our size.
            if (!ourMessages)
                ourMessages = ListedMessages(folder + ours);
            const std::optional<std::vector<TextDigest>> theirs = ListedMessages(folder + name);
            // A file whose list cannot be read never matches, and neither does any file when ours
            // cannot be read.
            same = ourMessages && theirs && *ourMessages == *theirs;
        }
        ::close(other);
        // The first match in the order of taken wins.
        if (same) {
            found = name;
            break;
        }
    }
    ::close(fd);
    return found;
}

} // namespace mendora
