// LdapSession: construction, release and failure texts.

#include "ldap/LdapSession.h"

#include <cstring>

#include "ldap/CurrentUser.h"
#include "ldap/Errors.h"
#include "support/Format.h"
#include "support/Registry.h"
#include "support/Text.h"

namespace LdapHelper {

// Covers a session's start and end and the wording of its errors. The constructor reads the time
// limit from the registry once, so a changed setting affects only sessions created later. The
// destructor unbinds the handle the session owns, and get_error_text adds server, port and user to
// each error.
uint32_t read_search_timeout()
{
    using namespace torva::registry;
    HKEY key = nullptr;
    if (RegOpenKeyEx(u"Software\\Velmora\\Tarnwick 5\\LdapHelper", KEY_READ, &key) != ERROR_SUCCESS) {
        return DEFAULT_SEARCH_TIMEOUT;
    }
    uint8_t buffer[4] = {};
    uint32_t type = 0;
    // Goes in as the room in the buffer; a longer value makes the query fail and the default
    // apply.
    uint32_t size = sizeof buffer;
    const long rc = RegQueryValueEx(key, u"SearchTimeout", &type, buffer, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return DEFAULT_SEARCH_TIMEOUT;
    uint32_t value = 0;
    std::memcpy(&value, buffer, sizeof value);
    // Zero would mean no limit at all; every request stays bounded.
    return value == 0 ? DEFAULT_SEARCH_TIMEOUT : value;
}

LdapSession::LdapSession(ldap_handle* handle, const server_info& info, bool ssl, const char16_t* user)
    : m_handle(handle), m_info(info), m_ssl(ssl), m_search_timeout(read_search_timeout())
{
    if (user && *user) {
        m_user = user;
    } else {
        std::u16string name;
        const uint32_t rc = GetCurUserName(name);
        m_user = rc == 0 ? name : torva::wformat(u"unknown (0x%0.8X)", rc);
    }
}

LdapSession::~LdapSession()
{
    if (!m_handle) return;
    const int rc = client::unbind(m_handle);
    m_handle = nullptr;
    trace(u"Close session: %s %d returned: %d", m_info.server, port_in_use(), rc);
}

std::string LdapSession::get_error_text(uint32_t code)
{
    const std::u16string text = torva::wformat(u"Server: %s:%d User: %s Error: %s (0x%0.2X).", m_info.server,
                                               port_in_use(), m_user, ldap_error_text(code), code);
    return torva::as_string(text, 0);
}

std::u16string LdapSession::effective_base(const search_request& request) const
{
    // An empty base already stands for the root DN, so the root entry, whose DN is itself empty,
    // needs the "*" below.
    if (request.base.empty()) return m_root_dn;
    if (request.base == u"*") return {};
    return request.base;
}

} // namespace LdapHelper
