#pragma once
// The parts of a Windows session that differ from the other client: the
// identity of an explicit account, the bind with the current account, sign
// and seal on a plain connection, and the server certificate check over
// SSL. Each is in a file of its own.

#include <windows.h>
#include <wincrypt.h>
#include <winldap.h>

#include <cstdint>
#include <functional>
#include <string>

namespace LdapHelper::win {

// The Negotiate identity of a user text and password: the user and domain
// split as split_user does, all three copied as UTF-16. The copy of the
// password is wiped when the identity goes.
class negotiate_identity {
public:
    negotiate_identity(const std::u16string& user_text, const char16_t* password);
    ~negotiate_identity();
    negotiate_identity(const negotiate_identity&) = delete;
    negotiate_identity& operator=(const negotiate_identity&) = delete;

    SEC_WINNT_AUTH_IDENTITY_W* get() { return &m_identity; }

private:
    std::wstring m_user;
    std::wstring m_domain;
    std::wstring m_password;
    SEC_WINNT_AUTH_IDENTITY_W m_identity{};
};

// A Negotiate bind with that identity.
ULONG bind_with_identity(LDAP* ld, negotiate_identity& identity);
// A Negotiate bind as the account the process runs as (its Kerberos
// ticket): no credentials.
ULONG bind_as_current_account(LDAP* ld);

// Sets an option of a handle; the client's result.
using option_setter = std::function<ULONG(int option, const void* value)>;
// Turns signing, then sealing, on; the first failure's result, or success.
ULONG require_sign_and_seal(const option_setter& set);

// What the check of a server certificate decided.
struct certificate_verdict {
    bool accepted = false;
    uint32_t status = 0;  // the chain policy's error, or the chain engine's when it could not build one
    std::u16string reason;
};
// The default chain check of the system's trust store with the SSL server
// policy for server_name: the chain must build, end in a trusted root, be
// valid now and name the server.
certificate_verdict check_server_certificate(PCCERT_CONTEXT certificate, const std::wstring& server_name);
// Has every TLS handshake of the handle apply check_server_certificate;
// the client's result. A client that cannot take the hook fails here: its
// own handling of the certificate is not known to check it.
ULONG install_certificate_check(LDAP* ld);
// Why the last handshake of the handle refused the server's certificate;
// empty when none was refused.
std::u16string refused_certificate_reason(LDAP* ld);

} // namespace LdapHelper::win
