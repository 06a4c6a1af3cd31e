/*
 * Converts between UTF-8 and UTF-16 and makes absolute paths that may exceed MAX_PATH. Both
 * conversions call the system twice, first for the size and then for the text. LongPath widens
 * first and falls back to the widened path when the system cannot resolve it.
 */
#include "platform/windows/Wide.h"

#include <windows.h>

#include <vector>

namespace platform::windows {

std::wstring Widen(std::string_view utf8)
{
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(std::wstring_view wide)
{
    if (wide.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring LongPath(const std::string& utf8Path)
{
    const std::wstring wide = Widen(utf8Path);
    if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::vector<wchar_t> buffer(n);
    const DWORD got = GetFullPathNameW(wide.c_str(), n, buffer.data(), nullptr);
    // The first call counted the terminator and this one does not, so got is below n on success; a
    // larger value means the path grew between the calls.
    if (got == 0 || got >= n) return wide;
    std::wstring full(buffer.data(), got);
    if (full.size() < MAX_PATH) return full;
    // A share takes another prefix: \\server\share\x becomes \\?\UNC\server\share\x.
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

} // namespace platform::windows
