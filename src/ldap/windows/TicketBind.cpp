// The bind as the account the process runs as: Negotiate without
// credentials, so that the system uses the account's Kerberos ticket.

#include "ldap/windows/Backend.h"

namespace LdapHelper::win {

ULONG bind_as_current_account(LDAP* ld)
{
    return ldap_bind_sW(ld, nullptr, nullptr, LDAP_AUTH_NEGOTIATE);
}

} // namespace LdapHelper::win
