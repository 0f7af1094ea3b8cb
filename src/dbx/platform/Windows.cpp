// The engine's operating-system calls on Windows: the Win32 file API under the C runtime's
// descriptors. Positioned reads and writes pass their offset with each call (an OVERLAPPED
// offset on a handle opened for synchronous use), so threads that read one open mailbox never
// share a file position. Paths come in as UTF-8 and go to the wide-character calls.
#include "dbx/platform/Platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace mendora::platform {

namespace {

// One call moves at most this much; callers loop over what is left.
constexpr DWORD kMostPerCall = 1u << 30;

void SetErrno(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_INVALID_HANDLE:
        errno = EBADF;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        errno = ENOMEM;
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        errno = ENAMETOOLONG;
        break;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_DIRECTORY:
        errno = EINVAL;
        break;
    default:
        errno = EIO;
        break;
    }
}

std::wstring Widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                              nullptr, nullptr);
    return out;
}

HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A descriptor that owns handle (closing one closes the other), or -1 with errno set.
int Adopt(HANDLE handle, int flags)
{
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrno(::GetLastError());
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

// Replaces the six X's that end where suffixLength characters are left of name with letters
// and digits nobody can guess.
void FillPlaceholder(std::string& name, std::size_t suffixLength)
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mutex mutex;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard lock(mutex);
    const std::size_t end = name.size() - suffixLength;
    for (std::size_t i = end - 6; i < end; ++i)
        name[i] = kChars[rng() % (sizeof kChars - 1)];
}

bool HasPlaceholder(const std::string& name, std::size_t suffixLength)
{
    return name.size() >= suffixLength + 6 &&
           name.compare(name.size() - suffixLength - 6, 6, "XXXXXX") == 0;
}

// Tries fresh names from templ until create makes one (ERROR_FILE_EXISTS or
// ERROR_ALREADY_EXISTS: the name was taken) or fails otherwise.
template <class Create>
bool CreateUnderFreshName(std::string& templ, std::size_t suffixLength, Create&& create)
{
    if (!HasPlaceholder(templ, suffixLength)) {
        errno = EINVAL;
        return false;
    }
    std::string name = templ;
    for (int attempt = 0; attempt < 100; ++attempt) {
        FillPlaceholder(name, suffixLength);
        if (create(Widen(name))) {
            templ = name;
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            SetErrno(error);
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

// A security descriptor whose list gives the user running the process, and nobody else, full
// access, inherited by everything made inside: what mode 0700 is to a POSIX folder.
class CPrivateSecurity {
public:
    CPrivateSecurity()
    {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        LPWSTR sid = nullptr;
        if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
            ::LocalFree(sid);
            ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   &m_descriptor, nullptr);
        }
        ::CloseHandle(token);
    }
    ~CPrivateSecurity()
    {
        if (m_descriptor)
            ::LocalFree(m_descriptor);
    }
    CPrivateSecurity(const CPrivateSecurity&) = delete;
    CPrivateSecurity& operator=(const CPrivateSecurity&) = delete;

    // Null when the descriptor could not be made.
    SECURITY_ATTRIBUTES* Attributes()
    {
        if (!m_descriptor)
            return nullptr;
        m_attributes = {sizeof m_attributes, m_descriptor, FALSE};
        return &m_attributes;
    }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

} // namespace

int OpenForReading(const std::string& path)
{
    // Backup semantics let a folder be opened too, so that it is told apart as one.
    return Adopt(::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                 _O_RDONLY);
}

bool Describe(int fd, FileKind& kind, std::uint64_t& length)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    length = 0;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        kind = FileKind::Other;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        kind = FileKind::Directory;
        return true;
    }
    // A disk or a volume (\\.\PhysicalDrive0, \\.\C:) tells its size through the disk driver.
    GET_LENGTH_INFORMATION disk{};
    DWORD returned = 0;
    if (::DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &disk, sizeof disk, &returned,
                          nullptr)) {
        kind = FileKind::BlockDevice;
        length = static_cast<std::uint64_t>(disk.Length.QuadPart);
        return true;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) {
        SetErrno(::GetLastError());
        return false;
    }
    kind = FileKind::Regular;
    length = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

std::int64_t FileLength(int fd)
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(HandleOf(fd), &size)) {
        SetErrno(::GetLastError());
        return -1;
    }
    return size.QuadPart;
}

std::int64_t ReadAt(int fd, void* out, std::size_t n, std::uint64_t position)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    if (!::ReadFile(HandleOf(fd), out, static_cast<DWORD>(std::min<std::size_t>(n, kMostPerCall)), &got, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;
        SetErrno(error);
        return -1;
    }
    return got;
}

std::int64_t WriteAt(int fd, const void* data, std::size_t n, std::uint64_t position)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD put = 0;
    if (!::WriteFile(HandleOf(fd), data, static_cast<DWORD>(std::min<std::size_t>(n, kMostPerCall)), &put, &at)) {
        SetErrno(::GetLastError());
        return -1;
    }
    return put;
}

std::int64_t Write(int fd, const void* data, std::size_t n)
{
    DWORD put = 0;
    if (!::WriteFile(HandleOf(fd), data, static_cast<DWORD>(std::min<std::size_t>(n, kMostPerCall)), &put, nullptr)) {
        SetErrno(::GetLastError());
        return -1;
    }
    return put;
}

int Close(int fd)
{
    return ::_close(fd);
}

int CreateOutputFile(const std::string& path)
{
    const std::wstring wide = Widen(path);
    // A link (a symbolic link or a junction) at the name is refused, not written through.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errno = ELOOP;
        return -1;
    }
    return Adopt(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                 _O_WRONLY);
}

int CreateUniqueFile(std::string& templ, std::size_t suffixLength)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    const bool made = CreateUnderFreshName(templ, suffixLength, [&](const std::wstring& name) {
        handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    });
    return made ? Adopt(handle, _O_RDWR) : -1;
}

bool CreatePrivateFolder(std::string& templ)
{
    CPrivateSecurity security;
    SECURITY_ATTRIBUTES* attributes = security.Attributes();
    if (!attributes) {
        errno = EACCES; // no folder rather than one that others could enter
        return false;
    }
    return CreateUnderFreshName(templ, 0, [&](const std::wstring& name) {
        return ::CreateDirectoryW(name.c_str(), attributes) != 0;
    });
}

int OpenNamelessFile(const std::string& folder)
{
    // Windows has no file without a name: this one is shared with nobody and deleted by the
    // system when it is closed, even when the process ends without closing it.
    std::string templ = folder;
    if (!templ.empty() && templ.back() != '/' && templ.back() != '\\')
        templ += '/';
    templ += "rows-XXXXXX";
    HANDLE handle = INVALID_HANDLE_VALUE;
    const bool made = CreateUnderFreshName(templ, 0, [&](const std::wstring& name) {
        handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    });
    return made ? Adopt(handle, _O_RDWR) : -1;
}

bool PathExists(const std::string& path)
{
    return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveFile(const std::string& path)
{
    ::DeleteFileW(Widen(path).c_str());
}

void RemoveTree(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(Widen(path)), ec);
}

std::string UserTempFolder()
{
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    std::string dir = n > 0 && n <= MAX_PATH + 1 ? Narrow(std::wstring(buffer, n)) : std::string("C:\\Windows\\Temp");
    while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/'))
        dir.pop_back();
    return dir;
}

} // namespace mendora::platform
