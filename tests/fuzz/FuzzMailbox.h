// Shared by the engine's fuzz targets: the input bytes as a mailbox file the engine can open, and
// an observer that checks what a run reports.
#pragma once

#include "dbx/RecoveryObserver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace mendora::fuzz {

// An anonymous in-memory file holding the bytes, named by its /proc path; closed on destruction.
class CMemoryMailbox {
public:
    CMemoryMailbox(const std::uint8_t* data, std::size_t size)
        : m_fd(memfd_create("mailbox", MFD_CLOEXEC))
    {
        std::size_t done = 0;
        while (m_fd >= 0 && done < size) {
            const ssize_t w = write(m_fd, data + done, size - done);
            if (w <= 0)
                break;
            done += static_cast<std::size_t>(w);
        }
    }
    ~CMemoryMailbox()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CMemoryMailbox(const CMemoryMailbox&) = delete;
    CMemoryMailbox& operator=(const CMemoryMailbox&) = delete;

    bool Ok() const { return m_fd >= 0; }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd;
};

// Keeps the run's latest status text and stops the fuzzer on a progress outside 0..100.
class CCheckingObserver : public IRecoveryObserver {
public:
    void OnStatusText(std::string_view text) override
    {
        std::lock_guard lock(m_mutex);
        m_last = text;
    }
    void OnProgressPosition(int p) override
    {
        if (p < 0 || p > 100)
            std::abort();
    }
    void OnMessageBox(std::string_view, std::string_view, unsigned) override {}
    std::string Last()
    {
        std::lock_guard lock(m_mutex);
        return m_last;
    }

private:
    std::mutex m_mutex;
    std::string m_last;
};

} // namespace mendora::fuzz
