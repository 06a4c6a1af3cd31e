#pragma once
// The steps of opening a session that do not depend on the client library.

#include <cstdint>

#include "ldap/LdapSession.h"
#include "ldap/ServerInfo.h"

namespace LdapHelper {

// Traces the session about to be opened, the password only as present or
// not; returns the port it uses.
uint32_t trace_open(const server_info& info, bool ssl, const char16_t* user, const char16_t* password);

// The default naming context from the root entry; an account that may not
// read the root entry gets access denied.
void read_root(LdapSession& s);

} // namespace LdapHelper
