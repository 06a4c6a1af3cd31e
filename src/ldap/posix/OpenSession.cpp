// open_session: connect, bind and read the default naming context.

#include <ldap.h>

#include <optional>

#include "ldap/Bind.h"
#include "ldap/Errors.h"
#include "ldap/FailureCause.h"
#include "ldap/LdapSession.h"
#include "ldap/OpenSteps.h"
#include "support/Text.h"

namespace LdapHelper {

namespace {

// A host name or address literal, nothing that could change the URL.
bool plain_host(const std::u16string& host)
{
    if (host.empty()) return false;
    for (char16_t c : host) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'.' || c == u'-' || c == u'_' || c == u':';
        if (!ok) return false;
    }
    return true;
}

std::string make_url(const std::u16string& host, bool ssl, uint32_t port)
{
    std::string h = torva::to_utf8(host);
    if (h.find(':') != std::string::npos) h = "[" + h + "]";  // IPv6 literal
    return (ssl ? "ldaps://" : "ldap://") + h + ":" + std::to_string(port);
}

// Step 2: the handle; no connection is made yet.
LDAP* create_handle(const server_info& info, bool ssl, uint32_t port)
{
    LDAP* handle = nullptr;
    int rc = plain_host(info.server) ? ldap_initialize(&handle, make_url(info.server, ssl, port).c_str())
                                     : LDAP_PARAM_ERROR;
    if (rc != LDAP_SUCCESS || !handle) {
        if (rc == LDAP_SUCCESS) rc = static_cast<int>(LAYER_NO_MEMORY);
        trace_error(ssl ? u"ldap_sslinit: %0.8X %s" : u"ldap_init: %0.8X %s", rc, ldap_error_text(rc));
        LDAP_RAISE(rc, ldap_error_text_narrow(rc));
    }
    return handle;
}

// Step 3: the session owns the handle from here on.
std::shared_ptr<LdapSession> create_session(LDAP* handle, const server_info& info, bool ssl, const char16_t* user)
{
    try {
        return std::make_shared<LdapSession>(handle, info, ssl, user);
    } catch (const std::exception&) {
        ldap_unbind_ext_s(handle, nullptr, nullptr);
        trace_error(u"open_session: %0.8X %s", LAYER_NO_MEMORY, ldap_error_text(LAYER_NO_MEMORY));
        LDAP_RAISE(LAYER_NO_MEMORY, ldap_error_text_narrow(LAYER_NO_MEMORY));
    }
}

// A failed option or call of the session: error trace, then raise.
void check(LdapSession& s, int result, const char16_t* format)
{
    if (result == LDAP_OPT_SUCCESS) return;
    trace_error(format, result, ldap_error_text(result));
    LDAP_RAISE(result, s.get_error_text(result));
}

// Steps 4 and 5, and the bounds in time of every request.
void set_common_options(LdapSession& s, LDAP* handle)
{
    const int version = LDAP_VERSION3;
    check(s, ldap_set_option(handle, LDAP_OPT_PROTOCOL_VERSION, &version), u"ldap_set_option(LDAP_VERSION3): %08X %s");
    // A referral names a host this client may not reach or trust: not chased.
    check(s, ldap_set_option(handle, LDAP_OPT_REFERRALS, LDAP_OPT_OFF),
          u"ldap_set_option(LDAP_CHASE_EXTERNAL_REFERRALS): %08X %s");
    // Every request is bounded in time, connect and bind included.
    check(s, client::set_time_limits(handle, s.search_timeout()), u"ldap_set_option(LDAP_OPT_TIMEOUT): %08X %s");
    // The service principal is ldap/<server as given>, never a reverse lookup.
    check(s, ldap_set_option(handle, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON),
          u"ldap_set_option(LDAP_OPT_X_SASL_NOCANON): %08X %s");
}

// Step 6 without ssl: sign and seal; a SASL security layer is required on
// the plain port.
void set_plain_options(LdapSession& s, LDAP* handle)
{
    check(s, ldap_set_option(handle, LDAP_OPT_X_SASL_SECPROPS, "minssf=56"),
          u"ldap_set_option(LDAP_OPT_ENCRYPT): %08X %s");
}

// Step 6 with ssl. The server certificate is always verified, against
// LDAPTLS_CACERT or the system's trust store; TLS protects the session, so
// no SASL layer is asked for (servers refuse one inside TLS).
void set_tls_options(LdapSession& s, LDAP* handle)
{
    int require = 0;
    check(s, ldap_get_option(handle, LDAP_OPT_X_TLS_REQUIRE_CERT, &require), u"ldap_get_option(LDAP_OPT_SSL): %08X %s");
    require = LDAP_OPT_X_TLS_DEMAND;
    check(s, ldap_set_option(handle, LDAP_OPT_X_TLS_REQUIRE_CERT, &require), u"ldap_set_option(LDAP_OPT_SSL): %08X %s");
    // A handle's own TLS context starts without trust anchors: give it
    // those of the process (LDAPTLS_CACERT, ldap.conf).
    for (const int option : {LDAP_OPT_X_TLS_CACERTFILE, LDAP_OPT_X_TLS_CACERTDIR}) {
        char* anchors = nullptr;
        if (ldap_get_option(nullptr, option, &anchors) == LDAP_OPT_SUCCESS && anchors) {
            const int rc_anchor = ldap_set_option(handle, option, anchors);
            ldap_memfree(anchors);
            check(s, rc_anchor, u"ldap_set_option(LDAP_OPT_X_TLS_CACERTFILE): %08X %s");
        }
    }
    const int is_server = 0;
    tls_log_capture tls_log;
    const int rc_context = ldap_set_option(handle, LDAP_OPT_X_TLS_NEWCTX, &is_server);
    if (rc_context != LDAP_OPT_SUCCESS) {
        // The context cannot be made without its trust anchors.
        const std::u16string cause = tls_failure_cause(handle, tls_log.lines());
        if (!cause.empty()) explain(cause);
    }
    check(s, rc_context, u"ldap_set_option(LDAP_OPT_X_TLS_NEWCTX): %08X %s");
    check(s, ldap_set_option(handle, LDAP_OPT_X_SASL_SECPROPS, "maxssf=0"), u"ldap_set_option(LDAP_OPT_ENCRYPT): %08X %s");
}

// Says why the conversation with the server failed, when it did; a refusal
// of the server itself says nothing here.
void explain_connection(const server_info& info, bool ssl, uint32_t port, uint32_t seconds, int rc,
                        const std::u16string& tls_cause)
{
    if (!is_connection_failure(rc)) {
        if (!tls_cause.empty()) explain(tls_cause);
        return;
    }
    const std::u16string cause = connection_failure_cause(info.server, port, ssl, seconds, rc, tls_cause);
    if (!cause.empty()) explain(cause);
}

// Step 7: the connection, with the TLS handshake on the SSL port.
void connect(LdapSession& s, LDAP* handle, const server_info& info, bool ssl, uint32_t port)
{
    int rc;
    std::u16string tls_cause;
    {
        // A failed handshake reads as a server that cannot be reached; the
        // client library says why only in its log.
        std::optional<tls_log_capture> tls_log;
        if (ssl) tls_log.emplace();
        rc = ldap_connect(handle);
        if (rc != LDAP_SUCCESS && ssl) tls_cause = tls_failure_cause(handle, tls_log->lines());
    }
    if (rc != LDAP_SUCCESS) {
        trace_error(u"ldap_connect: %08X %s", rc, ldap_error_text(rc));
        explain_connection(info, ssl, port, s.search_timeout(), rc, tls_cause);
        LDAP_RAISE(rc, s.get_error_text(rc));
    }
    char* host = nullptr;
    ldap_get_option(handle, LDAP_OPT_HOST_NAME, &host);
    trace(u"ldap_connect success: Server: %S", host ? host : "NULL");
    if (host) ldap_memfree(host);
}

// Step 9: the current account, or a Kerberos ticket got with the user's
// password into a private cache.
void bind(LdapSession& s, LDAP* handle, const server_info& info, bool ssl, uint32_t port, const char16_t* user,
          const char16_t* password)
{
    private_ccache credentials;
    const char* ccache = nullptr;
    int rc;
    if (user && *user) {
        std::string detail;
        rc = credentials.obtain(split_user(user), password, detail);
        if (rc != LDAP_SUCCESS) {
            trace_error(u"Kerberos credentials for %s: %S", user, detail);
            explain(u"Kerberos credentials for " + std::u16string(user) + u": " + torva::from_utf8(detail));
            trace_error(u"ldap_bind_s: %08X %s", rc, ldap_error_text(rc));
            LDAP_RAISE(rc, s.get_error_text(rc));
        }
        ccache = credentials.name().c_str();
    }
    rc = sasl_bind(handle, ccache);
    if (rc != LDAP_SUCCESS) {
        trace_error(u"ldap_bind_s: %08X %s", rc, ldap_error_text(rc));
        if (is_connection_failure(rc)) {
            // The first request went out: a port of the other protocol, or a
            // server that does not answer, shows here.
            explain_connection(info, ssl, port, s.search_timeout(), rc, {});
        } else {
            const std::u16string cause = bind_failure_cause(handle, ccache);
            if (!cause.empty()) explain(cause);
        }
        LDAP_RAISE(rc, s.get_error_text(rc));
    }
}

} // namespace

session_ptr open_session(const server_info& info, bool ssl, const char16_t* user, const char16_t* password)
{
    const uint32_t port = trace_open(info, ssl, user, password);

    LDAP* handle = create_handle(info, ssl, port);
    const std::shared_ptr<LdapSession> s = create_session(handle, info, ssl, user);
    set_common_options(*s, handle);
    if (ssl)
        set_tls_options(*s, handle);
    else
        set_plain_options(*s, handle);
    connect(*s, handle, info, ssl, port);
    bind(*s, handle, info, ssl, port, user, password);
    read_root(*s);
    return s;
}

} // namespace LdapHelper
