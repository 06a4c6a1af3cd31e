#pragma once
// Network address texts.

#include <string>

namespace platform {

// Is the text an IPv6 address (without brackets)?
bool IsIPv6Literal(const std::string& text);

} // namespace platform
