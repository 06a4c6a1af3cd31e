#include "cfb/internal/windows/Paths.h"

#include <windows.h>

#include <vector>

namespace cfb::internal {

std::wstring Widen(const std::string& utf8)
{
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::wstring FullPath(const std::string& path)
{
    const std::wstring wide = Widen(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::vector<wchar_t> buffer(n);
    const DWORD got = GetFullPathNameW(wide.c_str(), n, buffer.data(), nullptr);
    if (got == 0 || got >= n) return wide;
    return std::wstring(buffer.data(), got);
}

std::wstring LongPath(const std::string& path)
{
    std::wstring full = FullPath(path);
    if (full.size() < MAX_PATH || full.rfind(L"\\\\?\\", 0) == 0) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

} // namespace cfb::internal
