/*
 * Reads the mailbox through one read-only descriptor with positioned reads, either the whole file
 * or a view that maps mailbox offsets onto a larger file piece by piece. Open checks the file's
 * kind, then records its length and a fresh identity. OpenView opens the same way, then installs
 * the sorted pieces and the mailbox length. FilePosition, MissingUntil and ReadAt each find the
 * piece that holds an offset by calling upper_bound on `from` and stepping back one. ReadAt fills
 * missing stretches, bytes before the file's start and bytes past the mailbox's end with zeros,
 * and counts only the bytes the file itself held.
 */
#include "dbx/SourceFile.h"

#include "dbx/platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace mendora {

CSourceFile::~CSourceFile()
{
    Close();
}

bool CSourceFile::Open(const std::string& path)
{
    Close();
    m_openError.clear();
    int fd = platform::OpenForReading(path);
    if (fd < 0) {
        m_openError = std::strerror(errno);
        return false;
    }
    // The descriptor is not yet in m_fd here, so every failure after a successful open must close
    // it itself.
    const auto fail = [&](const char* reason) {
        m_openError = reason;
        platform::Close(fd);
        return false;
    };
    platform::FileKind kind{};
    std::uint64_t length = 0;
    if (!platform::Describe(fd, kind, length))
        return fail(std::strerror(errno));
    if (kind == platform::FileKind::Directory)
        return fail(std::strerror(EISDIR));
    if (kind == platform::FileKind::Other)
        return fail("not a regular file or block device");
    // The counter is shared across every instance and thread, so each successful Open gets a
    // distinct identity that is never 0.
    static std::atomic<std::uint64_t> openings{0};
    m_fd = fd;
    m_length = length;
    m_fileLength = length;
    m_identity = ++openings;
    return true;
}

bool CSourceFile::OpenView(const std::string& path, std::vector<SourcePiece> pieces,
                           std::uint64_t length)
{
    if (!Open(path))
        return false;
    if (pieces.empty())
        pieces.push_back({0, 0});
    // Forcing the first piece to start at 0 means the step back from upper_bound always lands on a
    // piece, for any offset.
    pieces.front().from = 0;
    m_pieces = std::move(pieces);
    m_length = length;
    return true;
}

std::int64_t CSourceFile::FilePosition(std::uint64_t offset) const
{
    if (m_pieces.empty())
        return static_cast<std::int64_t>(offset);
    const auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
                                     [](std::uint64_t o, const SourcePiece& p) { return o < p.from; });
    return static_cast<std::int64_t>(offset) + std::prev(it)->shift;
}

std::uint64_t CSourceFile::MissingUntil(std::uint64_t offset) const
{
    if (m_pieces.empty())
        return offset;
    auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
                               [](std::uint64_t o, const SourcePiece& p) { return o < p.from; });
    std::uint64_t end = offset;
    // Extends end across consecutive missing pieces; the last piece reaches to the mailbox length.
    // For example, with pieces starting at 0, 100 (missing), 200 (missing) and 300, offset 150
    // gives 200, then 300, then stops at the present piece.
    for (--it; it != m_pieces.end() && it->missing && it->from <= end; ++it)
        end = std::next(it) == m_pieces.end() ? std::max(end, m_length) : std::next(it)->from;
    return end;
}

void CSourceFile::Close()
{
    if (m_fd >= 0)
        platform::Close(m_fd);
    m_fd = -1;
    m_length = 0;
    m_fileLength = 0;
    m_pieces.clear();
    m_identity = 0;
}

std::size_t CSourceFile::ReadFile(std::uint64_t position, unsigned char* out, std::size_t n) const
{
    std::size_t got = 0;
    if (m_fd >= 0) {
        // Reads stop at the length recorded at Open, even if the file has grown since.
        while (got < n && position + got < m_fileLength) {
            const std::int64_t r = platform::ReadAt(m_fd, out + got, n - got, position + got);
            if (r < 0)
                throw CReadError(std::string("read error: ") + std::strerror(errno));
            if (r == 0)
                break;
            got += static_cast<std::size_t>(r);
        }
    }
    if (got < n)
        std::memset(out + got, 0, n - got);
    return got;
}

std::size_t CSourceFile::ReadAt(std::uint64_t offset, void* buf, std::size_t n) const
{
    auto* out = static_cast<unsigned char*>(buf);
    if (m_pieces.empty())
        return ReadFile(offset, out, n);
    // A view: each piece's part from its own place in the file, nothing past the mailbox's end.
    std::size_t got = 0;
    std::size_t done = 0;
    auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
                               [](std::uint64_t o, const SourcePiece& p) { return o < p.from; });
    --it;
    while (done < n) {
        const std::uint64_t at = offset + done;
        std::size_t span = n - done;
        const auto next = std::next(it);
        // The span is clipped to the next piece's start, so each pass reads through a single
        // shift.
        if (next != m_pieces.end() && next->from - at < span)
            span = static_cast<std::size_t>(next->from - at);
        std::size_t keep = at < m_length && !it->missing
                               ? static_cast<std::size_t>(std::min<std::uint64_t>(span, m_length - at))
                               : 0;
        const std::int64_t position = static_cast<std::int64_t>(at) + it->shift;
        std::size_t lead = 0; // bytes before the file's start
        // With shift -50 and at 20, position is -30, so the first 30 kept bytes read as zero.
        if (position < 0)
            lead = static_cast<std::size_t>(std::min<std::uint64_t>(keep, static_cast<std::uint64_t>(-position)));
        std::memset(out + done, 0, lead);
        if (keep > lead)
            got += ReadFile(static_cast<std::uint64_t>(position + static_cast<std::int64_t>(lead)), out + done + lead, keep - lead);
        std::memset(out + done + keep, 0, span - keep);
        done += span;
        if (next != m_pieces.end() && offset + done >= next->from)
            it = next;
    }
    return got;
}

} // namespace mendora
