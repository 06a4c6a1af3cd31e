// Kerberos credentials from a password, SASL bind.

#include "ldap/Bind.h"

#include <gssapi/gssapi_krb5.h>
#include <krb5.h>
#include <ldap.h>
#include <sasl/sasl.h>

#include <cctype>
#include <cstring>
#include <optional>

#include "ldap/Errors.h"
#include "support/Ascii.h"
#include "support/Text.h"

namespace LdapHelper {

namespace {

// UTF-8 text that is wiped when it goes.
class secret_text {
public:
    explicit secret_text(std::string text) : m_text(std::move(text)) {}
    ~secret_text() { explicit_bzero(m_text.data(), m_text.size()); }
    secret_text(const secret_text&) = delete;
    secret_text& operator=(const secret_text&) = delete;
    char* data() { return m_text.data(); }

private:
    std::string m_text;
};

bool refused_credentials(krb5_error_code code)
{
    switch (code) {
    case KRB5KDC_ERR_PREAUTH_FAILED:
    case KRB5KRB_AP_ERR_BAD_INTEGRITY:
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
    case KRB5KDC_ERR_KEY_EXP:
    case KRB5KDC_ERR_CLIENT_REVOKED:
    case KRB5KDC_ERR_POLICY:
        return true;
    default:
        return false;
    }
}

} // namespace

private_ccache::~private_ccache()
{
    if (m_cache) krb5_cc_destroy(m_context, m_cache);
    if (m_context) krb5_free_context(m_context);
}

int private_ccache::obtain(const account_name& account, const char16_t* password, std::string& detail)
{
    krb5_error_code code = krb5_init_context(&m_context);
    if (code) {
        m_context = nullptr;
        detail = "cannot initialise Kerberos";
        return LDAP_LOCAL_ERROR;
    }
    auto fail = [&](krb5_error_code error) {
        const char* text = krb5_get_error_message(m_context, error);
        detail = text ? text : "Kerberos failure";
        krb5_free_error_message(m_context, text);
        return refused_credentials(error) ? LDAP_INVALID_CREDENTIALS : LDAP_LOCAL_ERROR;
    };

    std::string realm = torva::to_utf8(account.domain);
    if (realm.empty()) {
        char* default_realm = nullptr;
        if ((code = krb5_get_default_realm(m_context, &default_realm))) return fail(code);
        realm = default_realm;
        krb5_free_default_realm(m_context, default_realm);
    }
    realm = torva::ascii_uppered(realm);
    const std::string user = torva::to_utf8(account.user);

    // The user text is one name component: no '/' or '@' parsing.
    krb5_principal principal = nullptr;
    if ((code = krb5_build_principal(m_context, &principal, static_cast<unsigned>(realm.size()), realm.c_str(),
                                     user.c_str(), static_cast<char*>(nullptr)))) {
        return fail(code);
    }
    krb5_get_init_creds_opt* options = nullptr;
    if ((code = krb5_get_init_creds_opt_alloc(m_context, &options))) {
        krb5_free_principal(m_context, principal);
        return fail(code);
    }
    // A NetBIOS domain name as realm is answered with the principal of the
    // DNS realm; accepting that needs canonicalisation.
    krb5_get_init_creds_opt_set_canonicalize(options, 1);
    krb5_creds creds{};
    {
        secret_text secret(torva::to_utf8(password ? password : u""));
        code = krb5_get_init_creds_password(m_context, &creds, principal, secret.data(), nullptr, nullptr, 0,
                                            nullptr, options);
    }
    krb5_get_init_creds_opt_free(m_context, options);
    if (!code) code = krb5_cc_new_unique(m_context, "MEMORY", nullptr, &m_cache);
    // The KDC may answer with a canonical name in another realm: the cache
    // belongs to the name the credentials carry.
    if (!code) code = krb5_cc_initialize(m_context, m_cache, creds.client ? creds.client : principal);
    if (!code) code = krb5_cc_store_cred(m_context, m_cache, &creds);
    krb5_free_cred_contents(m_context, &creds);
    krb5_free_principal(m_context, principal);
    if (code) return fail(code);

    char* full = nullptr;
    if ((code = krb5_cc_get_full_name(m_context, m_cache, &full))) return fail(code);
    m_name = full;
    krb5_free_string(m_context, full);
    return LDAP_SUCCESS;
}

namespace {

// GSSAPI asks at most for an authorisation identity: the default (none).
int sasl_interact(LDAP*, unsigned, void*, void* prompts)
{
    for (auto* p = static_cast<sasl_interact_t*>(prompts); p && p->id != SASL_CB_LIST_END; ++p) {
        const char* answer = p->defresult ? p->defresult : "";
        p->result = answer;
        p->len = static_cast<unsigned>(std::strlen(answer));
    }
    return LDAP_SUCCESS;
}

// Points GSSAPI at a credential cache for the current thread, and back at
// the one it used before when it goes.
class gss_ccache_scope {
public:
    explicit gss_ccache_scope(const char* name)
    {
        if (!name) return;
        OM_uint32 minor = 0;
        const char* previous = nullptr;
        if (gss_krb5_ccache_name(&minor, name, &previous) == GSS_S_COMPLETE) {
            m_active = true;
            if (previous) m_previous = previous;
        }
    }
    ~gss_ccache_scope()
    {
        if (!m_active) return;
        OM_uint32 minor = 0;
        gss_krb5_ccache_name(&minor, m_previous ? m_previous->c_str() : nullptr, nullptr);
    }
    gss_ccache_scope(const gss_ccache_scope&) = delete;
    gss_ccache_scope& operator=(const gss_ccache_scope&) = delete;

private:
    bool m_active = false;
    std::optional<std::string> m_previous;
};

} // namespace

int sasl_bind(LDAP* ld, const char* ccache)
{
    gss_ccache_scope scope(ccache);
    int rc = ldap_sasl_interactive_bind_s(ld, nullptr, "GSS-SPNEGO", nullptr, nullptr, LDAP_SASL_QUIET,
                                          sasl_interact, nullptr);
    if (rc == LDAP_NOT_SUPPORTED || rc == LDAP_AUTH_METHOD_NOT_SUPPORTED || rc == LDAP_AUTH_UNKNOWN) {
        trace(u"GSS-SPNEGO not available (%d), binding with GSSAPI", rc);
        rc = ldap_sasl_interactive_bind_s(ld, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET, sasl_interact,
                                          nullptr);
    }
    return rc;
}

} // namespace LdapHelper
