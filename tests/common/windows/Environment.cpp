/*
 * Reads and changes environment variables through the C library's wide functions, converting names
 * and values between narrow and wide strings on the way.
 */
#include "common/Environment.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/windows/Wide.h"

namespace testcommon {

using platform::windows::Narrow;
using platform::windows::Widen;

std::optional<std::string> GetEnv(const std::string& name)
{
    const wchar_t* value = _wgetenv(Widen(name).c_str());
    if (!value) return std::nullopt;
    return Narrow(value);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value)
{
    if (value && value->empty()) throw std::runtime_error("Windows keeps no empty variable: " + name);
    // The temporary wide strings last until the end of the whole condition, so both pointers hold
    // during the call.
    if (_wputenv_s(Widen(name).c_str(), value ? Widen(*value).c_str() : L"") != 0)
        throw std::runtime_error("cannot set " + name);
}

} // namespace testcommon
