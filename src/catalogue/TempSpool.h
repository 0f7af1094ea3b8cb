// Bytes kept on disk until they are read back: a file without a name in a private temporary
// folder, so that what waits (the texts of rows held back, the notes of many messages) costs
// disk, not memory, and nobody else can open it. When the file cannot be had, or a write to it
// fails, what comes from then on stays in memory.
#pragma once

#include "dbx/TempFolder.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace mendora {

class CTempSpool {
public:
    CTempSpool();
    ~CTempSpool();
    CTempSpool(const CTempSpool&) = delete;
    CTempSpool& operator=(const CTempSpool&) = delete;

    // Where the bytes went.
    std::uint64_t Append(std::string_view bytes);
    // The length bytes at `at` into out; false when they cannot be read back.
    bool Read(std::uint64_t at, std::uint64_t length, std::string& out) const;
    bool Read(std::uint64_t at, std::uint64_t length, void* out) const;
    std::uint64_t Size() const { return m_size; }

private:
    static constexpr std::uint64_t kNever = static_cast<std::uint64_t>(-1);
    bool WriteAll(std::string_view bytes, std::uint64_t at);

    CTempFolder m_folder;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_memoryFrom = 0; // the bytes from here on are kept in memory
    std::string m_memory;
};

} // namespace mendora
