// The registry interface over the Windows registry itself.

#include "support/Registry.h"

#include <windows.h>

#include <string>

// The system's names for its A and W forms; ours are functions of their own.
#undef RegOpenKeyEx
#undef RegQueryValueEx

// The system's root key, named outside the namespace whose HKEY is ours.
static const ::HKEY kLocalMachine = HKEY_LOCAL_MACHINE;

namespace torva::registry {

// Holds one open system handle and has no destructor, so deleting it does not close the handle;
// RegCloseKey below does both.
class RegKey {
public:
    explicit RegKey(::HKEY key) : m_key(key) {}
    ::HKEY m_key;
};

namespace {

// Hands status back unchanged, so a caller can fill in the text and return in one statement; a
// null why skips the text.
long fail(long status, const std::string& text, std::string* why)
{
    if (why) *why = text + " (Windows error " + std::to_string(status) + ")";
    return status;
}

std::string narrow(const std::u16string& text)
{
    const auto* wide = reinterpret_cast<const wchar_t*>(text.c_str());
    // With length -1 the count includes the terminating zero: "LDS" gives n = 4 and a string of 3.
    // A failed conversion gives 0 and an empty text.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    // The zero written last lands on the string's own terminator.
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

std::string RegistryFilePath() { return "HKEY_LOCAL_MACHINE"; }

std::string RegistrySettingsHint(const std::u16string& subKey)
{
    return "the registry key [HKEY_LOCAL_MACHINE\\" + narrow(subKey) + "] names the server (reg add or reg import)";
}

long RegOpenKeyEx(const std::u16string& subKey, uint32_t samDesired, HKEY* result, std::string* why)
{
    *result = nullptr;
    ::HKEY key = nullptr;
    const LSTATUS status =
        RegOpenKeyExW(kLocalMachine, reinterpret_cast<const wchar_t*>(subKey.c_str()), 0, samDesired, &key);
    if (status != ERROR_SUCCESS) return fail(status, "the key " + narrow(subKey) + " cannot be opened", why);
    *result = new RegKey(key);
    return ERROR_SUCCESS;
}

long RegQueryValueEx(HKEY key, const std::u16string& valueName, uint32_t* type, uint8_t* data, uint32_t* cbData,
                     std::string* why)
{
    if (!key) return fail(ERROR_INVALID_HANDLE, "no open key", why);
    DWORD valueType = 0;
    // In: the buffer's capacity in bytes. Out: the value's size.
    DWORD size = cbData ? *cbData : 0;
    const LSTATUS status = RegQueryValueExW(key->m_key, reinterpret_cast<const wchar_t*>(valueName.c_str()), nullptr,
                                            &valueType, data, cbData ? &size : nullptr);
    // Copied out before the status is checked, so that a caller told ERROR_MORE_DATA learns the
    // size it needs.
    if (type) *type = valueType;
    if (cbData) *cbData = size;
    if (status == ERROR_FILE_NOT_FOUND) return fail(status, "the value " + narrow(valueName) + " is missing", why);
    // ERROR_MORE_DATA goes back without a text in why, as the caller can retry with a larger
    // buffer.
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
        return fail(status, "the value " + narrow(valueName) + " cannot be read", why);
    return status;
}

long RegCloseKey(HKEY key)
{
    if (!key) return ERROR_INVALID_HANDLE;
    const LSTATUS status = ::RegCloseKey(key->m_key);
    // Freed even when the system call fails, so key must not be used again whatever is returned.
    delete key;
    return status;
}

} // namespace torva::registry
