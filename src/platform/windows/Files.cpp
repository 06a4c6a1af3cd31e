/*
 * Does file work on Win32 handles and gives the results out as C runtime descriptors or streams.
 * Paths from callers go through windows::LongPath before the system sees them. An append
 * descriptor runs from OpenOwnAppendFile through WriteAll to CloseFile. Once a handle is wrapped,
 * the outer object owns it, so each exit closes only the outermost layer made so far.
 */
#include "platform/Files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "platform/windows/Wide.h"

namespace platform {

bool PathExists(const std::string& utf8Path)
{
    return GetFileAttributesW(windows::LongPath(utf8Path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returns a descriptor, or -1 with the reason in why.
int OpenOwnAppendFile(const std::string& utf8Path, std::string& why)
{
    // A link is opened as itself, not followed, and then refused.
    const HANDLE h = CreateFileW(windows::LongPath(utf8Path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = "Windows error " + std::to_string(GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "not a regular file";
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        why = "it is a symbolic link";
    } else {
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
        // The descriptor owns the handle from here on, so this path must not reach CloseHandle
        // below.
        if (fd >= 0) return fd;
        why = "too many open files";
    }
    CloseHandle(h);
    return -1;
}

void WriteAll(int file, std::string_view bytes)
{
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(file));
    const char* p = bytes.data();
    DWORD left = static_cast<DWORD>(bytes.size());
    while (left > 0) {
        DWORD done = 0;
        // A write that makes no progress ends the loop as a failure does, or it would never end.
        if (!WriteFile(h, p, left, &done, nullptr) || done == 0) return;
        p += done;
        left -= done;
    }
}

void CloseFile(int file) { _close(file); }

std::FILE* OpenTemporaryFile()
{
    wchar_t dir[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    // When the buffer is too small the call returns the size it needs, not a length.
    if (n == 0 || n > MAX_PATH) return nullptr;
    wchar_t name[MAX_PATH];
    if (!GetTempFileNameW(dir, L"qly", 0, name)) return nullptr;
    // The name GetTempFileNameW made is opened alone and deleted with the
    // last handle, whatever way the process ends.
    const HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // GetTempFileNameW has already created the file, and with no handle open nothing else
        // would delete it.
        DeleteFileW(name);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (!file) _close(fd);
    return file;
}

bool SeekFile(std::FILE* file, std::uint64_t offset)
{
    // fseek takes a long, 32 bits on Windows, and would not reach past 2 GB.
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

} // namespace platform
