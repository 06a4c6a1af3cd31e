/*
 * Reads and changes this process's environment through the C library, keeping an unset variable
 * (std::nullopt) apart from one set to an empty string.
 */
#include "common/Environment.h"

#include <cstdlib>
#include <stdexcept>

namespace testcommon {

std::optional<std::string> GetEnv(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value)
{
    if ((value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str())) != 0)
        throw std::runtime_error("cannot set " + name);
}

} // namespace testcommon
