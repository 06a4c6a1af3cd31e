#pragma once
// server_info: where to connect, as open_session takes it and every session
// keeps a copy of it.

#include <cstdint>
#include <string>

namespace LdapHelper {

struct server_info {
    std::u16string server;  // host name or address
    uint32_t port = 0;      // plain LDAP port
    uint32_t ssl_port = 0;  // LDAPS port
    std::u16string extra;   // carried along, never read by this layer
};

} // namespace LdapHelper
