// Signing and sealing of a plain LDAP connection, asked for before the bind
// so that the Negotiate session protects every request after it.

#include "ldap/windows/Backend.h"

namespace LdapHelper::win {

ULONG require_sign_and_seal(const option_setter& set)
{
    const ULONG rc = set(LDAP_OPT_SIGN, LDAP_OPT_ON);
    if (rc != LDAP_SUCCESS) return rc;
    return set(LDAP_OPT_ENCRYPT, LDAP_OPT_ON);
}

} // namespace LdapHelper::win
