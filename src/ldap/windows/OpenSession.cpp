// open_session over the Windows LDAP API: the handle, the options, the
// connection and the Negotiate bind, then the default naming context.

#include "ldap/Session.h"

#include "ldap/ClientLibrary.h"
#include "ldap/Errors.h"
#include "ldap/LdapSession.h"
#include "ldap/OpenSteps.h"
#include "ldap/windows/Backend.h"

#include <optional>

namespace LdapHelper {

namespace {

// A host name or address literal, nothing the API could take for a list of
// hosts or a port.
bool plain_host(const std::u16string& host)
{
    // An empty name is refused, since the API would choose a server by itself. A space is refused
    // too, as it separates hosts: "dc1 dc2" fails at the space.
    if (host.empty()) return false;
    for (char16_t c : host) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'.' || c == u'-' || c == u'_' || c == u':';
        if (!ok) return false;
    }
    return true;
}

LDAP* create_handle(const server_info& info, bool ssl, uint32_t port)
{
    std::wstring host(info.server.begin(), info.server.end());
    LDAP* handle = nullptr;
    // The starting value is the error for a refused host, which skips the API and ends in the same
    // raise as a failed init.
    int rc = LDAP_PARAM_ERROR;
    if (plain_host(info.server)) {
        handle = ssl ? ldap_sslinitW(host.data(), port, 1) : ldap_initW(host.data(), port);
        rc = handle ? LDAP_SUCCESS : static_cast<int>(LdapGetLastError());
    }
    if (rc != LDAP_SUCCESS || !handle) {
        // A null handle with no error recorded would raise success, so it is reported as lack of
        // memory.
        if (rc == LDAP_SUCCESS) rc = static_cast<int>(LAYER_NO_MEMORY);
        trace_error(ssl ? u"ldap_sslinit: %0.8X %s" : u"ldap_init: %0.8X %s", rc, ldap_error_text(rc));
        LDAP_RAISE(rc, ldap_error_text_narrow(rc));
    }
    return handle;
}

std::shared_ptr<LdapSession> create_session(LDAP* handle, const server_info& info, bool ssl, const char16_t* user)
{
    try {
        return std::make_shared<LdapSession>(handle, info, ssl, user);
    } catch (const std::exception&) {
        // No session holds the handle yet, so it is freed here. The plain API call is enough: the
        // handle's time limit is recorded in a later step.
        ldap_unbind_s(handle);
        trace_error(u"open_session: %0.8X %s", LAYER_NO_MEMORY, ldap_error_text(LAYER_NO_MEMORY));
        LDAP_RAISE(LAYER_NO_MEMORY, ldap_error_text_narrow(LAYER_NO_MEMORY));
    }
}

void check(LdapSession& s, ULONG result, const char16_t* format)
{
    if (result == LDAP_SUCCESS) return;
    const int rc = static_cast<int>(result);
    trace_error(format, rc, ldap_error_text(rc));
    // The raise leaves open_session, so a step runs only if the ones before it succeeded.
    LDAP_RAISE(static_cast<uint32_t>(rc), s.get_error_text(static_cast<uint32_t>(rc)));
}

void set_common_options(LdapSession& s, LDAP* handle)
{
    // The Windows client starts a handle at version 2, and request controls need version 3.
    const ULONG version = LDAP_VERSION3;
    check(s, ldap_set_optionW(handle, LDAP_OPT_PROTOCOL_VERSION, &version), u"ldap_set_option(LDAP_VERSION3): %08X %s");
    // A referral names a host this client may not reach or trust: not chased.
    check(s, ldap_set_optionW(handle, LDAP_OPT_REFERRALS, LDAP_OPT_OFF),
          u"ldap_set_option(LDAP_CHASE_EXTERNAL_REFERRALS): %08X %s");
    // Recorded in the layer's own table, not in the handle. Deletes and renames on this handle
    // wait at most this long.
    check(s, static_cast<ULONG>(client::set_time_limits(handle, s.search_timeout())),
          u"ldap_set_option(LDAP_OPT_TIMEOUT): %08X %s");
}

void set_plain_options(LdapSession& s, LDAP* handle)
{
    // Set before the bind, because signing and sealing are agreed in the Negotiate exchange.
    check(s, win::require_sign_and_seal([handle](int option, const void* value) {
              return ldap_set_optionW(handle, option, value);
          }),
          u"ldap_set_option(LDAP_OPT_ENCRYPT): %08X %s");
}

void set_ssl_options(LdapSession& s, LDAP* handle)
{
    // Must be in place before connect, where the TLS handshake runs the hook.
    check(s, win::install_certificate_check(handle), u"ldap_set_option(LDAP_OPT_SERVER_CERTIFICATE): %08X %s");
}

void connect(LdapSession& s, LDAP* handle, bool ssl)
{
    l_timeval limit{static_cast<LONG>(s.search_timeout()), 0};
    const ULONG rc = ldap_connect(handle, &limit);
    if (rc != LDAP_SUCCESS) {
        const int code = static_cast<int>(rc);
        trace_error(u"ldap_connect: %08X %s", code, ldap_error_text(code));
        if (ssl) {
            // The client's code does not tell why a certificate was refused. The hook left the
            // reason under this handle, and it is empty when the failure had another cause.
            const std::u16string reason = win::refused_certificate_reason(handle);
            if (!reason.empty()) explain(reason);
        }
        LDAP_RAISE(rc, s.get_error_text(rc));
    }
    trace(u"ldap_connect success: Server: %s", s.get_server_info().server);
}

void bind(LdapSession& s, LDAP* handle, const char16_t* user, const char16_t* password)
{
    ULONG rc;
    // A null or empty user means the current account, and a password given with it is ignored.
    if (user && *user) {
        // Scoped to this branch, so the copy of the password is wiped before the result is looked
        // at.
        win::negotiate_identity identity(user, password);
        rc = win::bind_with_identity(handle, identity);
    } else {
        rc = win::bind_as_current_account(handle);
    }
    if (rc != LDAP_SUCCESS) {
        const int code = static_cast<int>(rc);
        trace_error(u"ldap_bind_s: %08X %s", code, ldap_error_text(code));
        LDAP_RAISE(rc, s.get_error_text(rc));
    }
}

} // namespace

session_ptr open_session(const server_info& info, bool ssl, const char16_t* user, const char16_t* password)
{
    const uint32_t port = trace_open(info, ssl, user, password);

    // The order matters: the options shape the connection and the bind, and the root is read last,
    // over the bound connection. From create_session on, the steps raise without freeing the
    // handle, which the session has been given.
    LDAP* handle = create_handle(info, ssl, port);
    const std::shared_ptr<LdapSession> s = create_session(handle, info, ssl, user);
    set_common_options(*s, handle);
    // Each connection gets one protection: TLS with the certificate check, or signing and sealing.
    if (ssl)
        set_ssl_options(*s, handle);
    else
        set_plain_options(*s, handle);
    connect(*s, handle, ssl);
    bind(*s, handle, user, password);
    read_root(*s);
    return s;
}

} // namespace LdapHelper
