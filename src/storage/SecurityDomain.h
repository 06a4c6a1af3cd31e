#pragma once
// The lookups of the security domain on an LDS session.

#include <string>

#include "ldap/Session.h"

namespace bcp {

// The GUID text (lower case, no braces) of the first domainDNS object below
// DC=Tarnwick, and the DN of the domainDNS object that carries that GUID.
std::u16string GetDomainID(const LdapHelper::session_ptr& session);
std::u16string GetDomainDN(const LdapHelper::session_ptr& session);

} // namespace bcp
