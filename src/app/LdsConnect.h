#pragma once
// The LDS connection settings: from the product's registry key or from the
// value of -l / -ls.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/Guard.h"
#include "support/Registry.h"

namespace bcp {

struct LdsConnectionInfo {
    std::u16string server;
    uint32_t port = 0;
    uint32_t sslPort = 0;   // as configured; 0 when the record comes from an option
    bool useSsl = false;    // connect with SSL on port
    std::u16string domainDN;  // as configured; empty when the record comes from an option
};

inline constexpr const char16_t* kLdsSettingsKey = u"Software\\Velmora\\Tarnwick 5\\LDS";
// Longest option value, user name or password the tool takes.
inline constexpr size_t kMaxParameterLength = 259;

// The settings could not be read: the registry status as an ESystemException,
// and cause() says why for a person, with the settings file and its line, key
// or value ("<file>: line 7: not a value line ...", "<file>: srvPort:
// expected a REG_DWORD ...").
class CLdsSettingsError : public torva::ESystemException {
public:
    CLdsSettingsError(const torva::ESystemException& error, std::string cause);
    const std::string& cause() const noexcept { return m_cause; }

private:
    std::string m_cause;
};

// Reads the four values of the settings key; the record never uses SSL.
// Throws CLdsSettingsError with the registry status on any failure.
LdsConnectionInfo GetLdsConnection();

// A REG_EXPAND_SZ value as stored (references not expanded), read with
// buffers of 260, 520, 1040 and 2080 characters. Throws CLdsSettingsError.
std::u16string GetStrValue(torva::registry::HKEY key, const std::u16string& name);
// A REG_DWORD value. Throws CLdsSettingsError.
uint32_t GetIntValue(torva::registry::HKEY key, const std::u16string& name);

// Hints about a record read from the settings file: a port whose dword:
// digits read as decimal give a well-known LDAP port, while the value is
// that text read as hexadecimal ("dword:389" is port 905).
std::vector<std::string> LdsSettingsHints(const LdsConnectionInfo& info);

// A value of -l / -ls that names no server or no usable port; what() says
// what is wrong with it.
class CConnectionValueError : public std::invalid_argument {
public:
    explicit CConnectionValueError(const std::u16string& reason);
};

// The record from "address:port[:ignored...]" or "[IPv6 address]:port[:...]"
// with the given SSL flag; the port is decimal, 1 to 65535. Throws
// std::out_of_range ("invalid vector<T> subscript") when the value has no
// port part, std::length_error when it is longer than kMaxParameterLength,
// CConnectionValueError when the server is empty, the brackets hold no IPv6
// address or the port is not a number in range.
LdsConnectionInfo GetLdsConnectionFromString(const std::u16string& value, bool useSsl);

// True for a dotted IPv4 address and for an IPv6 address (optionally in
// brackets or with a zone); such a server name is never cut at a ".".
bool IsIpAddress(std::u16string_view text);

} // namespace bcp
