#include "platform/Network.h"

#include <arpa/inet.h>

namespace platform {

bool IsIPv6Literal(const std::string& text)
{
    in6_addr addr{};
    return inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

} // namespace platform
