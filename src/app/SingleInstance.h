// The guard that lets one instance of the program run per machine, whichever user started it.
// On Linux it is a socket bound to the guard's name in the abstract namespace, which every
// process of the machine shares and which the system releases when the process ends; on
// Windows a named mutex in the global namespace.
//
// The socket also carries a path from a second start to the running instance: the holder
// listens on it from the moment it binds, so a second start can connect at once and hand its
// path over, even while the first is still starting (CPathHandOver reads it there). A message
// is the path's length in 4 bytes (little-endian) and the path in UTF-8; the holder answers one
// byte, 1, once it has the whole path.
#pragma once

#include <QString>

namespace mendora {

// The guard's name; MENDORA_INSTANCE_NAME replaces it (tests run side by side with their own).
QString InstanceGuardName();

class CSingleInstanceGuard {
public:
    explicit CSingleInstanceGuard(const QString& name = InstanceGuardName());
    ~CSingleInstanceGuard();
    CSingleInstanceGuard(const CSingleInstanceGuard&) = delete;
    CSingleInstanceGuard& operator=(const CSingleInstanceGuard&) = delete;

    // True when another holder of the name existed when the guard was created.
    bool AlreadyExists() const { return m_alreadyExists; }
    const QString& Name() const { return m_name; }

    // A second start: hands path to the holder. True once the holder has taken all of it;
    // false when there is no holder to take it or no answer within timeoutMs.
    bool HandOver(const QString& path, int timeoutMs = kHandOverTimeoutMs) const;
    static constexpr int kHandOverTimeoutMs = 5000;
    // The holder: the listening socket, handed over once (-1 after that, and for a guard that
    // is not the holder). Closing it lets go of the guard.
    int TakeListeningSocket();

private:
    QString m_name;
    bool m_alreadyExists = false;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_socket = -1;
#endif
};

} // namespace mendora
