#pragma once
// Read-only access to HKEY_LOCAL_MACHINE, with the calls and status codes of
// the Windows registry API. Here the registry is a file in the registry
// export format ("Windows Registry Editor Version 5.00", UTF-16LE with BOM
// or UTF-8) named by QUILLORY_REGISTRY, default /etc/quillory/registry.reg.
// "..." values are REG_SZ, hex(2): REG_EXPAND_SZ, dword: REG_DWORD.

#include <cstdint>
#include <string>

namespace torva::registry {

constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_QWORD = 11;

constexpr uint32_t KEY_READ = 0x20019;

constexpr long ERROR_SUCCESS = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_INVALID_DATA = 13;
constexpr long ERROR_MORE_DATA = 234;

class RegKey;
using HKEY = RegKey*;

// The registry file this process reads.
std::string RegistryFilePath();

// Where a person puts the settings of the key subKey below
// HKEY_LOCAL_MACHINE, for the hint of a run that finds none.
std::string RegistrySettingsHint(const std::u16string& subKey);

// Each call that fails sets *why, when given, to the cause for a person:
// the system's reason a file cannot be read, the line of a file that cannot
// be parsed and what is wrong with it ("line 7: not a value line ..."), the
// key or value that is missing.

// Opens a key below HKEY_LOCAL_MACHINE ("Software\\Velmora\\..."; names are
// case-insensitive as on Windows). A missing file or key gives
// ERROR_FILE_NOT_FOUND; a file that cannot be parsed ERROR_INVALID_DATA.
long RegOpenKeyEx(const std::u16string& subKey, uint32_t samDesired, HKEY* result, std::string* why = nullptr);
// As RegQueryValueExW: type and size out; data may be null to ask the size;
// a buffer smaller than the value gives ERROR_MORE_DATA with *cbData set to
// the size needed. Strings are UTF-16LE with their terminating zero.
long RegQueryValueEx(HKEY key, const std::u16string& valueName, uint32_t* type, uint8_t* data, uint32_t* cbData,
                     std::string* why = nullptr);
long RegCloseKey(HKEY key);

} // namespace torva::registry
