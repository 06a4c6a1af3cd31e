#pragma once
// The name of the account the process runs as, for sessions that bind
// without explicit credentials.

#include <cstdint>
#include <string>

namespace LdapHelper {

// ERROR_NONE_MAPPED: the account has no name.
constexpr uint32_t ERROR_NONE_MAPPED = 1332;

// The Kerberos default principal as "REALM\user" when the default credential
// cache holds one (the identity the binds use), else the local account as
// "<short host name>\<user>". Returns 0, or a Win32 error code with name
// empty when the local account has no name. Never throws.
uint32_t GetCurUserName(std::u16string& name);

} // namespace LdapHelper
