#include "platform/Console.h"

#include <windows.h>

#include <string>

namespace platform {

namespace {

bool IsConsole(HANDLE h)
{
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

void Write(DWORD which, std::string_view utf8)
{
    const HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || utf8.empty()) return;
    if (IsConsole(h)) {
        const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring wide(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
        const wchar_t* p = wide.data();
        DWORD left = static_cast<DWORD>(wide.size());
        while (left > 0) {
            DWORD done = 0;
            if (!WriteConsoleW(h, p, left, &done, nullptr) || done == 0) return;
            p += done;
            left -= done;
        }
        return;
    }
    const char* p = utf8.data();
    DWORD left = static_cast<DWORD>(utf8.size());
    while (left > 0) {
        DWORD done = 0;
        if (!WriteFile(h, p, left, &done, nullptr) || done == 0) return;
        p += done;
        left -= done;
    }
}

} // namespace

// Written straight to the handles: nothing is held back, so the two streams
// keep the order in which the texts were written.
void WriteStdout(std::string_view utf8) { Write(STD_OUTPUT_HANDLE, utf8); }
void WriteStderr(std::string_view utf8) { Write(STD_ERROR_HANDLE, utf8); }
bool StdoutIsTerminal() { return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }
bool StderrIsTerminal() { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }

bool StdoutAndStderrAreOne()
{
    // A file is told by its volume and index; a pipe or a console gives no
    // such information and counts as apart.
    BY_HANDLE_FILE_INFORMATION out{}, err{};
    if (!GetFileInformationByHandle(GetStdHandle(STD_OUTPUT_HANDLE), &out) ||
        !GetFileInformationByHandle(GetStdHandle(STD_ERROR_HANDLE), &err))
        return false;
    return out.dwVolumeSerialNumber == err.dwVolumeSerialNumber && out.nFileIndexHigh == err.nFileIndexHigh &&
           out.nFileIndexLow == err.nFileIndexLow;
}

} // namespace platform
