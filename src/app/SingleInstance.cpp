/*
 * Implements the guard for each platform. On Windows it is a named mutex, and ERROR_ALREADY_EXISTS
 * marks a second start; elsewhere it is a Unix-domain socket bound to an abstract address, and
 * EADDRINUSE on bind marks one. The holder listens at once and later passes the socket to
 * CPathHandOver through TakeListeningSocket. A second start's HandOver connects to the same
 * address, sends the length-prefixed path and waits for the one-byte answer, all under a single
 * deadline.
 */
#include "app/SingleInstance.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace mendora {

QString InstanceGuardName()
{
    // A set, non-empty environment variable replaces the fixed name.
    const QString overridden = qEnvironmentVariable("MENDORA_INSTANCE_NAME");
    if (!overridden.isEmpty())
        return overridden;
    return QStringLiteral("Global\\{3C5A0E92-7B14-4D6F-A8E1-52F09B6D4C17}");
}

#ifdef _WIN32

CSingleInstanceGuard::CSingleInstanceGuard(const QString& name) : m_name(name)
{
    // GetLastError is read right after CreateMutexW. The handle stays open until the guard is
    // destroyed, also when another holder exists.
    m_handle = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(name.utf16()));
    m_alreadyExists = GetLastError() == ERROR_ALREADY_EXISTS;
}

CSingleInstanceGuard::~CSingleInstanceGuard()
{
    if (m_handle)
        CloseHandle(m_handle);
}

// No hand-over on Windows yet: a second start shows the message.
bool CSingleInstanceGuard::HandOver(const QString&, int) const
{
    return false;
}

int CSingleInstanceGuard::TakeListeningSocket()
{
    // No listening socket here, so CPathHandOver gets -1 and never listens.
    return -1;
}

#else

namespace {

// The guard's address in the abstract namespace: a leading NUL, then the name (cut to the
// room there is).
socklen_t GuardAddress(const QString& name, sockaddr_un& address)
{
    // Zeroing the struct leaves sun_path[0] as NUL, which makes the address abstract.
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = name.toUtf8();
    // The leading NUL takes one byte of sun_path, and a longer name is cut to the room left.
    const std::size_t room = sizeof(address.sun_path) - 1;
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), room);
    std::memcpy(address.sun_path + 1, bytes.constData(), length);
    // Abstract addresses are not NUL-terminated, so the length counts only the bytes used: a
    // 10-byte name gives offsetof(sun_path) + 11.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Waits until fd is ready for events or the deadline passes.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // The wait is recomputed on each pass, so a poll interrupted by a signal resumes with only
        // the time that is left.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0)
            return true;
        // EINTR loops again; any other poll error ends the wait as a failure.
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

CSingleInstanceGuard::CSingleInstanceGuard(const QString& name) : m_name(name)
{
    m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without a socket the guard holds nothing, and AlreadyExists stays false.
    if (m_socket < 0)
        return;
    sockaddr_un address;
    const socklen_t size = GuardAddress(name, address);
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        // Only EADDRINUSE means another process holds the name; any other bind failure also leaves
        // AlreadyExists false.
        m_alreadyExists = errno == EADDRINUSE;
        ::close(m_socket);
        m_socket = -1;
        return;
    }
    // Second starts may connect from now on; they wait in the queue until the path is read.
    ::listen(m_socket, 8);
}

CSingleInstanceGuard::~CSingleInstanceGuard()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

int CSingleInstanceGuard::TakeListeningSocket()
{
    // std::exchange hands out the descriptor and leaves -1, so the destructor no longer closes it
    // and a second call returns -1.
    return std::exchange(m_socket, -1);
}

bool CSingleInstanceGuard::HandOver(const QString& path, int timeoutMs) const
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address;
    const socklen_t size = GuardAddress(m_name, address);
    // One deadline covers both the send loop and the wait for the answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool taken = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
        const QByteArray bytes = path.toUtf8();
        QByteArray message(4, '\0');
        const auto length = static_cast<std::uint32_t>(bytes.size());
        // Little-endian prefix: a 300-byte path gives the bytes 2C 01 00 00.
        for (int i = 0; i < 4; ++i)
            message[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
        message += bytes;
        qsizetype sent = 0;
        // Non-blocking sends under poll end at the deadline if the holder stops reading.
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        while (sent < message.size() && WaitFor(fd, POLLOUT, deadline)) {
            const ssize_t n = ::send(fd, message.constData() + sent, static_cast<std::size_t>(message.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            // EINTR and EAGAIN retry after the next wait; any other error stops sending and leaves
            // sent short.
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                break;
            if (n > 0)
                sent += n;
        }
        char answer = 0;
        // Only a fully sent message followed by the single byte 1 counts as taken. A closed
        // connection reads 0 bytes and gives false.
        if (sent == message.size() && WaitFor(fd, POLLIN, deadline))
            taken = ::recv(fd, &answer, 1, 0) == 1 && answer == 1;
    }
    ::close(fd);
    return taken;
}

#endif

} // namespace mendora
