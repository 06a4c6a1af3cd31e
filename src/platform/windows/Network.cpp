/*
 * Tells an IPv6 address from other text by parsing it with inet_pton.
 */
#include "platform/Network.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

bool IsIPv6Literal(const std::string& text)
{
    IN6_ADDR addr{};
    return inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

} // namespace platform
