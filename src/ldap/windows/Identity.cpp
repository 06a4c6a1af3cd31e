// The explicit account of a Negotiate bind.

#include "ldap/windows/Backend.h"

#include "ldap/Account.h"
#include "platform/Secrets.h"

namespace LdapHelper::win {

namespace {

// Builds the credential structure that a Negotiate bind reads. The structure holds pointers into
// the object's own strings, so the object must live until the bind returns.
std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

} // namespace

negotiate_identity::negotiate_identity(const std::u16string& user_text, const char16_t* password)
{
    const account_name account = split_user(user_text);
    m_user = wide(account.user);
    m_domain = wide(account.domain);
    if (password) {
        const std::u16string_view p(password);
        m_password.assign(p.begin(), p.end());
    }
    m_identity.User = reinterpret_cast<unsigned short*>(m_user.data());
    m_identity.UserLength = static_cast<unsigned long>(m_user.size());
    // An account without a domain passes null here. The lengths count characters without the
    // terminator.
    m_identity.Domain = m_domain.empty() ? nullptr : reinterpret_cast<unsigned short*>(m_domain.data());
    m_identity.DomainLength = static_cast<unsigned long>(m_domain.size());
    m_identity.Password = reinterpret_cast<unsigned short*>(m_password.data());
    m_identity.PasswordLength = static_cast<unsigned long>(m_password.size());
    m_identity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
}

negotiate_identity::~negotiate_identity()
{
    // The wipe takes bytes: 8 characters are 16 bytes. It runs before the string's own destructor
    // releases the buffer.
    platform::WipeMemory(m_password.data(), m_password.size() * sizeof(wchar_t));
}

ULONG bind_with_identity(LDAP* ld, negotiate_identity& identity)
{
    // Negotiate takes the structure through the credential parameter, hence the cast.
    return ldap_bind_sW(ld, nullptr, reinterpret_cast<PWCHAR>(identity.get()), LDAP_AUTH_NEGOTIATE);
}

} // namespace LdapHelper::win
