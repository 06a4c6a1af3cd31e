/*
 * Builds the connection record for the LDS server from either the registry settings key or the
 * text of a command-line option. The registry path reads two strings and two numbers through one
 * open key, and a failing status or a wrong type there ends in a CLdsSettingsError that joins the
 * status with a readable cause. The option path splits its text into server and port and refuses
 * bad values by throwing. Both paths ask IsIpAddress, the first to keep an address whole, the
 * second to tell an address's own colons from separators.
 */
#include "app/LdsConnect.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "platform/Network.h"
#include "support/Guard.h"
#include "support/LittleEndian.h"
#include "support/Strings.h"
#include "support/Text.h"

using namespace torva;
using namespace torva::registry;

namespace bcp {

namespace {

// Closes the key on every way out.
class CKeyCloser {
public:
    explicit CKeyCloser(HKEY key) : m_key(key) {}
    ~CKeyCloser() { RegCloseKey(m_key); }
    CKeyCloser(const CKeyCloser&) = delete;
    CKeyCloser& operator=(const CKeyCloser&) = delete;

private:
    HKEY m_key;
};

// Accepts exactly four groups of one to three digits, each at most 255. Leading zeros pass, so
// "010" counts as 10.
bool IsDottedIpv4(std::u16string_view text)
{
    int parts = 0;
    size_t i = 0;
    while (true) {
        size_t digits = 0;
        unsigned value = 0;
        // Stopping after four digits keeps value at 9999 or less, so it cannot overflow, while the
        // fourth digit is enough for the length test below to refuse the group.
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - u'0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        ++parts;
        // The text must end right after a group: "1.2.3" ends with three parts and fails, and
        // "1.2.3." goes round once more and fails on an empty group.
        if (i == text.size()) return parts == 4;
        if (text[i] != u'.' || parts == 4) return false;
        ++i;
    }
}

// Throws the registry status with why reading the settings failed, named
// by the file it was read from.
[[noreturn]] void ThrowSettingsError(uint32_t status, const std::string& why, const TSourcePair& file,
                                     const TSourcePair& line, const TSourcePair& function)
{
    // The guard builds the system exception with its status and source position; catching it here
    // lets the new exception copy all that and add the cause.
    try {
        Guard::ThrowSystemException(status, file, line, function);
    } catch (const ESystemException& e) {
        throw CLdsSettingsError(e, RegistryFilePath() + ": " + why);
    }
}

std::string InTheKey(const std::string& why)
{
    return why + " in [HKEY_LOCAL_MACHINE\\" + to_utf8(kLdsSettingsKey) + "]";
}

// The result completes a message after "found", which is why the default is a phrase and not a
// type name.
const char* TypeName(uint32_t type)
{
    switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return "a value of another type";
    }
}

} // namespace

CLdsSettingsError::CLdsSettingsError(const ESystemException& error, std::string cause)
    : ESystemException(error), m_cause(std::move(cause))
{
}

bool IsIpAddress(std::u16string_view text)
{
    if (IsDottedIpv4(text)) return true;
    if (text.size() >= 2 && text.front() == u'[' && text.back() == u']') text = text.substr(1, text.size() - 2);
    // The zone is cut off before the literal is checked: "fe80::1%eth0" is judged as "fe80::1". A
    // "%" with nothing after it is refused.
    if (const size_t zone = text.find(u'%'); zone != std::u16string_view::npos) {
        if (zone + 1 == text.size()) return false;
        text = text.substr(0, zone);
    }
    if (text.find(u':') == std::u16string_view::npos) return false;
    return platform::IsIPv6Literal(to_utf8(text));
}

std::u16string GetStrValue(HKEY key, const std::u16string& name)
{
    constexpr int kMaxQueries = 4;
    std::vector<char16_t> buffer(260);
    uint32_t type = 0;
    uint32_t size = 0;
    std::string why;
    long status = ERROR_MORE_DATA;
    for (int query = 0; query < kMaxQueries; ++query) {
        // Each retry doubles the buffer, and size has to be set again because the query overwrites
        // it. When the fourth try is still too small, the status stays ERROR_MORE_DATA and selects
        // the length message below.
        if (query > 0) buffer.assign(buffer.size() * 2, u'\0');
        size = static_cast<uint32_t>(buffer.size() * sizeof(char16_t));
        status = RegQueryValueEx(key, name, &type, reinterpret_cast<uint8_t*>(buffer.data()), &size, &why);
        if (status != ERROR_MORE_DATA) break;
    }
    if (status != ERROR_SUCCESS)
        ThrowSettingsError(static_cast<uint32_t>(status),
                           status == ERROR_MORE_DATA ? to_utf8(name) + ": longer than 2079 characters" : InTheKey(why),
                           GUARD_SOURCE("LdsConnect", "GetStrValue"));
    // A plain string ("name"="text") is taken as well: it is what a settings
    // file written by hand holds.
    if (type != REG_EXPAND_SZ && type != REG_SZ)
        ThrowSettingsError(ERROR_INVALID_DATA,
                           to_utf8(name) + ": expected a string (\"text\" or hex(2):...), found " + TypeName(type),
                           GUARD_SOURCE("LdsConnect", "GetStrValue"));
    // Only what the query filled, up to its first zero.
    const std::u16string_view text(buffer.data(), size / sizeof(char16_t));
    // The size comes back in bytes, hence the division. Without a zero in the data find returns
    // npos and the whole text is kept.
    return std::u16string(text.substr(0, text.find(u'\0')));
}

uint32_t GetIntValue(HKEY key, const std::u16string& name)
{
    uint8_t data[4] = {};
    uint32_t type = 0;
    uint32_t size = sizeof data;
    std::string why;
    const long status = RegQueryValueEx(key, name, &type, data, &size, &why);
    // Data of any type that does not fit the four bytes ends here with ERROR_MORE_DATA, so the
    // message names the size and not the type.
    if (status != ERROR_SUCCESS)
        ThrowSettingsError(static_cast<uint32_t>(status),
                           status == ERROR_MORE_DATA ? to_utf8(name) + ": expected a REG_DWORD, found more than 4 bytes"
                                                     : InTheKey(why),
                           GUARD_SOURCE("LdsConnect", "GetIntValue"));
    // A query can succeed with fewer than four bytes, so the size is tested along with the type.
    if (type != REG_DWORD || size != sizeof data)
        ThrowSettingsError(ERROR_INVALID_DATA,
                           to_utf8(name) + ": expected a REG_DWORD (dword:...), found " +
                               (type == REG_DWORD ? std::string("one of ") + std::to_string(size) + " bytes"
                                                  : TypeName(type)),
                           GUARD_SOURCE("LdsConnect", "GetIntValue"));
    // The bytes are stored lowest first: 89 03 00 00 gives 0x389, which is 905.
    return torva::CLittleEndianReader(data).u32(0);
}

LdsConnectionInfo GetLdsConnection()
{
    HKEY key = nullptr;
    std::string why;
    const long status = RegOpenKeyEx(kLdsSettingsKey, KEY_READ, &key, &why);
    if (status != ERROR_SUCCESS)
        ThrowSettingsError(static_cast<uint32_t>(status), why, GUARD_SOURCE("LdsConnect", "GetLdsConnection"));
    // Created only once the open has succeeded, so it holds a real key, and it closes that key
    // even when one of the reads below throws.
    CKeyCloser closer(key);

    const std::u16string srvName = GetStrValue(key, u"srvName");
    const std::u16string domainDN = GetStrValue(key, u"DomainDN");
    const uint32_t port = GetIntValue(key, u"srvPort");
    const uint32_t sslPort = GetIntValue(key, u"srvSSLPort");

    LdsConnectionInfo info;
    // A host name is cut to its first label; an address stays whole, since
    // a part of it names another host.
    info.server = IsIpAddress(srvName) ? srvName : srvName.substr(0, srvName.find(u'.'));
    info.port = port;
    info.sslPort = sslPort;
    info.useSsl = false;
    info.domainDN = domainDN;
    return info;
}

// Works backwards from the number to the digits that were typed. Port 905 prints as hexadecimal
// "389"; read as decimal that is a known port, so the hint offers dword:00000185, which is 389. A
// port that is already known gives no hint.
std::vector<std::string> LdsSettingsHints(const LdsConnectionInfo& info)
{
    // Ports an LDAP or LDS server listens on by default.
    static const uint32_t known[] = {389, 636, 3268, 3269, 50000, 50001};
    const auto isKnown = [](uint32_t port) { return std::find(std::begin(known), std::end(known), port) != std::end(known); };
    std::vector<std::string> hints;
    for (const auto& [name, port] : {std::pair<const char*, uint32_t>{"srvPort", info.port}, {"srvSSLPort", info.sslPort}}) {
        if (isKnown(port)) continue;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", port);
        const std::string digits = hex;
        // Digits with a letter, such as "38f", cannot have been meant as decimal. What remains is
        // at most eight decimal digits, so stoul and the cast to 32 bits cannot overflow.
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const uint32_t meant = static_cast<uint32_t>(std::stoul(digits));
        if (!isKnown(meant)) continue;
        char fix[16];
        std::snprintf(fix, sizeof fix, "%08x", meant);
        hints.push_back(std::string(name) + " is dword:" + digits + ", which is hexadecimal: port " +
                        std::to_string(port) + "; for port " + digits + " write dword:" + fix);
    }
    return hints;
}

namespace {

// The port part: decimal digits only, 1 to 65535.
uint32_t ParsePort(std::u16string_view text, std::u16string_view value)
{
    if (text.empty()) throw CConnectionValueError(u"no port after the colon in \"" + std::u16string(value) + u"\"");
    uint32_t port = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9')
            throw CConnectionValueError(u"the port \"" + std::u16string(text) + u"\" is not a decimal number");
        port = port * 10 + static_cast<uint32_t>(c - u'0');
        // Leaving at the first value above the limit keeps the multiplication from overflowing on
        // long input. The rest is then not looked at, so "99999x" is reported as out of range and
        // not as a non-number.
        if (port > 65535) break;
    }
    if (port < 1 || port > 65535)
        throw CConnectionValueError(u"the port " + std::u16string(text) + u" is outside 1 to 65535");
    return port;
}

} // namespace

CConnectionValueError::CConnectionValueError(const std::u16string& reason)
    : std::invalid_argument(to_utf8(reason))
{
}

LdsConnectionInfo GetLdsConnectionFromString(const std::u16string& value, bool useSsl)
{
    // Refused rather than cut: a cut value may name another port.
    if (value.size() > kMaxParameterLength) throw std::length_error("the value is longer than 259 characters");
    LdsConnectionInfo info;
    std::u16string_view portText;
    if (!value.empty() && value.front() == u'[') {
        // An IPv6 address in brackets, as in URLs: its colons are not separators.
        const size_t close = value.find(u']');
        if (close == std::u16string::npos)
            throw CConnectionValueError(u"the \"[\" of \"" + value + u"\" has no \"]\"");
        const std::u16string address = value.substr(1, close - 1);
        // The colon is required separately because IsIpAddress also accepts dotted IPv4, which
        // does not belong in brackets here.
        if (address.empty() || address.find(u':') == std::u16string::npos || !IsIpAddress(address))
            throw CConnectionValueError(u"\"" + address + u"\" in brackets is not an IPv6 address");
        if (close + 1 == value.size()) throw std::out_of_range("invalid vector<T> subscript");
        if (value[close + 1] != u':')
            throw CConnectionValueError(u"a colon must follow the \"]\" of \"" + value + u"\"");
        info.server = address;
        // A character at close + 1 is known to exist, so close + 2 is at most the length. For
        // "[::1]:" the rest is empty and ParsePort refuses it.
        const std::u16string_view rest = std::u16string_view(value).substr(close + 2);
        portText = rest.substr(0, rest.find(u':'));
    } else {
        std::vector<std::u16string> parts;
        divide_string(value, parts, u":");
        if (parts.size() < 2) throw std::out_of_range("invalid vector<T> subscript");
        // An IPv6 address without brackets splits at its own colons.
        const std::u16string_view beforeLast = std::u16string_view(value).substr(0, value.rfind(u':'));
        if (parts.size() > 2 && (IsIpAddress(value) || IsIpAddress(beforeLast)))
            throw CConnectionValueError(u"\"" + value + u"\" looks like an IPv6 address: write it in brackets, as [address]:port");
        if (parts[0].empty()) throw CConnectionValueError(u"no server before the colon in \"" + value + u"\"");
        info.server = parts[0];
        // The view is taken from value and not from parts[1], because parts is destroyed at the
        // end of this block and portText is used after it. In "host:389:x" it starts at 5 and
        // takes 3 characters.
        portText = std::u16string_view(value).substr(parts[0].size() + 1, parts[1].size());
    }
    // Parts after the port are ignored.
    info.port = ParsePort(portText, value);
    info.useSsl = useSsl;
    return info;
}

} // namespace bcp
