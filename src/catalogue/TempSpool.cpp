/*
 * Holds appended bytes in an unnamed file in a CTempFolder, and moves to a memory string once the
 * file is missing or a write fails. m_memoryFrom splits the offsets: bytes before it are read from
 * the file with pread, bytes at or after it from m_memory, at their offset minus m_memoryFrom.
 */
#include "catalogue/TempSpool.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace mendora {

CTempSpool::CTempSpool()
{
    // Without a folder m_memoryFrom stays 0, so every byte is kept in memory.
    if (m_folder.Path().empty())
        return;
    const std::string path = m_folder.Path() + "spool";
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // After the unlink the open descriptor is the only way to the file, and its data goes when it
    // is closed; O_EXCL and O_NOFOLLOW make the open fail if anything already has that path.
    if (m_fd >= 0) {
        ::unlink(path.c_str());
        m_memoryFrom = kNever;
    }
}

CTempSpool::~CTempSpool()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::uint64_t CTempSpool::Append(std::string_view bytes)
{
    const std::uint64_t at = m_size;
    if (m_memoryFrom == kNever && !WriteAll(bytes, at))
        m_memoryFrom = at; // what reached the file stays there; from here on, memory
    if (at >= m_memoryFrom)
        m_memory.append(bytes);
    m_size += bytes.size();
    return at;
}

bool CTempSpool::Read(std::uint64_t at, std::uint64_t length, std::string& out) const
{
    out.resize(static_cast<std::size_t>(length));
    return Read(at, length, out.data());
}

bool CTempSpool::Read(std::uint64_t at, std::uint64_t length, void* out) const
{
    if (at + length > m_size)
        return false;
    auto* p = static_cast<char*>(out);
    if (at >= m_memoryFrom) {
        std::memcpy(p, m_memory.data() + (at - m_memoryFrom), static_cast<std::size_t>(length));
        return true;
    }
    for (std::size_t got = 0; got < length;) {
        const ssize_t n = ::pread(m_fd, p + got, static_cast<std::size_t>(length) - got,
                                  static_cast<off_t>(at + got));
        // EINTR retries the read; a read of zero bytes means the file ends early, and the whole
        // read fails.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool CTempSpool::WriteAll(std::string_view bytes, std::uint64_t at)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace mendora
