#include "common/Environment.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

namespace testcommon {

namespace {

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

} // namespace

std::optional<std::string> GetEnv(const std::string& name)
{
    const wchar_t* value = _wgetenv(Wide(name).c_str());
    if (!value) return std::nullopt;
    const int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, value, -1, text.data(), n, nullptr, nullptr);
    return text;
}

void SetEnv(const std::string& name, const std::optional<std::string>& value)
{
    if (value && value->empty()) throw std::runtime_error("Windows keeps no empty variable: " + name);
    if (_wputenv_s(Wide(name).c_str(), value ? Wide(*value).c_str() : L"") != 0)
        throw std::runtime_error("cannot set " + name);
}

} // namespace testcommon
