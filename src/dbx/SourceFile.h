// The mailbox as the engine reads it: opened read-only and read only with positioned reads, so
// that the recovery worker and previews can read the same open file at once without sharing a
// file position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mendora {

// One stretch of a mailbox that lies inside a larger file (a disk image, say): the mailbox offsets
// from `from` up to the next piece's `from` are the file positions offset + shift. A stretch that
// is not in the file (missing) reads as zero.
struct SourcePiece {
    std::uint64_t from = 0;
    std::int64_t shift = 0;
    bool missing = false;

    bool operator==(const SourcePiece&) const = default;
};

// A read that failed at the operating-system level (not a short read at the end of the file).
class CReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CSourceFile {
public:
    CSourceFile() = default;
    ~CSourceFile();
    CSourceFile(const CSourceFile&) = delete;
    CSourceFile& operator=(const CSourceFile&) = delete;

    // Opens a regular file or a block device for reading. False when it cannot be opened, and
    // OpenError() tells why.
    bool Open(const std::string& path);
    // Opens the mailbox that lies in the file at path in pieces (sorted by from, the first from
    // 0): every offset below is a mailbox offset, read through its piece, and the mailbox is
    // length bytes long. Bytes that fall before the file's start or past its end read as zero.
    bool OpenView(const std::string& path, std::vector<SourcePiece> pieces, std::uint64_t length);
    // Why the latest Open failed: the system's reason ("No such file or directory", "Is a
    // directory"), or that the file is of another kind (a pipe, a character device). Empty
    // after an Open that succeeded.
    const std::string& OpenError() const { return m_openError; }
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Length of the file as it was when opened.
    std::uint64_t Length() const { return m_length; }
    // A number no other opening in this process has had; 0 while nothing is open.
    std::uint64_t Identity() const { return m_identity; }

    // Reads up to n bytes at offset into buf. Bytes past the end of the file are set to zero;
    // the result is the number of bytes that the file actually held. Throws CReadError when the
    // operating system reports a read error.
    std::size_t ReadAt(std::uint64_t offset, void* buf, std::size_t n) const;

    // Where the byte at offset lies in the file: offset itself, or through the view's pieces (for
    // a missing piece, where it would lie).
    std::int64_t FilePosition(std::uint64_t offset) const;

    // Where the stretch of missing bytes (see SourcePiece) that holds offset ends: offset itself
    // when the byte there is not missing.
    std::uint64_t MissingUntil(std::uint64_t offset) const;

private:
    std::size_t ReadFile(std::uint64_t position, unsigned char* out, std::size_t n) const;

    int m_fd = -1;
    std::uint64_t m_fileLength = 0;
    std::vector<SourcePiece> m_pieces; // empty: the file is the mailbox
    std::uint64_t m_length = 0;
    std::uint64_t m_identity = 0;
    std::string m_openError;
};

} // namespace mendora
