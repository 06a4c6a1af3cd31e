#pragma once
// Binding a connection over libldap: Kerberos
// credentials from a password in a private in-memory cache, and the SASL
// bind (GSS-SPNEGO, else GSSAPI).

#include <string>

#include "ldap/Account.h"
#include "ldap/Client.h"

// Kerberos' context and cache handles.
struct _krb5_context;
struct _krb5_ccache;

namespace LdapHelper {

// Kerberos credentials obtained from a password, held in a MEMORY: cache
// that lives as long as this object. The password is used and forgotten.
class private_ccache {
public:
    private_ccache() = default;
    ~private_ccache();
    private_ccache(const private_ccache&) = delete;
    private_ccache& operator=(const private_ccache&) = delete;

    // The realm is the domain in upper case (the default realm when there is
    // no domain). Returns an LDAP result code: 0, 49 when the KDC refuses
    // the name or password, 82 for other failures; detail gets the reason.
    int obtain(const account_name& account, const char16_t* password, std::string& detail);
    // "MEMORY:..." once obtained.
    const std::string& name() const { return m_name; }

private:
    _krb5_context* m_context = nullptr;
    _krb5_ccache* m_cache = nullptr;
    std::string m_name;
};

// SASL bind with GSS-SPNEGO, falling back to GSSAPI when the client or the
// server lacks it. ccache: a credential cache for this bind only, or null
// for the caller's default cache.
int sasl_bind(ldap_handle* ld, const char* ccache);

} // namespace LdapHelper
