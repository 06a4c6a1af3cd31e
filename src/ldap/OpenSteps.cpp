#include "ldap/OpenSteps.h"

#include "ldap/ClientLibrary.h"
#include "ldap/Errors.h"

namespace LdapHelper {

uint32_t trace_open(const server_info& info, bool ssl, const char16_t* user, const char16_t* password)
{
    const bool has_user = user && *user;
    const bool has_password = password && *password;
    const uint32_t port = ssl ? info.ssl_port : info.port;
    trace(u"Open session (Server: %s Port: %d User: %s Password: %s)", info.server, port,
          has_user ? user : u"<NULL>", has_password ? u"<present>" : u"<NULL>");
    return port;
}

void read_root(LdapSession& s)
{
    const object_ptr root = s.open_object(nullptr, {u"defaultNamingContext"});
    if (!root) {
        trace_error(u"Root object not found: %08X %s", LDAP_NO_SUCH_OBJECT, ldap_error_text(LDAP_NO_SUCH_OBJECT));
        LDAP_RAISE(LDAP_INSUFFICIENT_ACCESS, s.get_error_text(LDAP_NO_SUCH_OBJECT));
    }
    s.set_root_dn(root->get_values(u"defaultNamingContext").as_string());
    trace(u"Open session (root dn: %s)", s.get_root_dn());
}

} // namespace LdapHelper
