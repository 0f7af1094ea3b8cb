// What the engine asks of the operating system, in one place: positioned reads and writes of an
// open file, the output files and private folders it creates, the nameless file that keeps rows
// out of memory, and where the user's temporary folder is. Posix.cpp answers with the POSIX
// calls, Windows.cpp with the Win32 ones; nothing else in the engine names either.
//
// A file is the C runtime's descriptor on both sides (on Windows one made over a Win32 handle),
// so the rest of the engine keeps passing an int. Paths are UTF-8. A call that fails returns -1
// (or false) with errno set, so callers report std::strerror(errno) on both sides; EINTR is
// retried here, never by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mendora::platform {

// What an opened file is.
enum class FileKind { Regular, BlockDevice, Directory, Other };

// Opens path read-only. -1 with errno set when it cannot be opened.
int OpenForReading(const std::string& path);
// The kind of the open file and its length (a block device's size). False with errno set.
bool Describe(int fd, FileKind& kind, std::uint64_t& length);
// The current length of the open file, or -1 with errno set.
std::int64_t FileLength(int fd);

// Reads up to n bytes at position without using or moving a file position that other threads
// reading the same file could see. The bytes read, 0 at the end of the file, or -1.
std::int64_t ReadAt(int fd, void* out, std::size_t n, std::uint64_t position);
// Writes up to n bytes at position. The bytes written, or -1.
std::int64_t WriteAt(int fd, const void* data, std::size_t n, std::uint64_t position);
// Writes up to n bytes at the file's own position, for a file that is only ever written in
// order (on Windows a positioned read moves that position). The bytes written, or -1.
std::int64_t Write(int fd, const void* data, std::size_t n);
// Closes the file; -1 with errno set when what was written could not be flushed.
int Close(int fd);

// Creates or truncates a file for writing (on POSIX with mode 0600) without following a symbolic
// link at its name. The descriptor, or -1.
int CreateOutputFile(const std::string& path);
// Creates a new file whose name is templ with the six X's that stand suffixLength characters
// before its end replaced, under a name nobody had; templ gets the name. The descriptor, or -1.
int CreateUniqueFile(std::string& templ, std::size_t suffixLength);
// Creates a folder that only the user can enter, named templ with its last six X's replaced;
// templ gets the name. False with errno set.
bool CreatePrivateFolder(std::string& templ);
// A file open for reading and writing that no name reaches, inside folder, gone once closed.
// The descriptor, or -1.
int OpenNamelessFile(const std::string& folder);

// True when something (a file, a folder, a link) is at path; a link is not followed.
bool PathExists(const std::string& path);
// Deletes the file or link at path (never what a link points to); a folder stays.
void RemoveFile(const std::string& path);
// Deletes path and everything below it, following no link; quiet when nothing is there.
void RemoveTree(const std::string& path);

// The user's temporary folder without a trailing separator: $TMPDIR when set, else /tmp; on
// Windows the folder the system names (%TMP%, %TEMP%, the profile's Temp).
std::string UserTempFolder();

} // namespace mendora::platform
