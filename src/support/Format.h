#pragma once
// printf-style formatting of wide and narrow texts with Windows semantics:
// in a wide format %s and %ls take wide text and %S narrow text; in a narrow
// format %s takes narrow text. Wide arguments are carried as UTF-8 inside.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/printf.h>

#include "support/Text.h"

namespace torva {
namespace detail {

// Rewrites every string conversion (%s, %S, %ls, %hs) as a plain %s, since
// all string arguments reach fmt as UTF-8.
std::string normalize_format(std::string_view format);

inline std::string format_arg(const std::u16string& s) { return to_utf8(s); }
inline std::string format_arg(std::u16string_view s) { return to_utf8(s); }
inline std::string format_arg(const char16_t* s) { return s ? to_utf8(s) : std::string("(null)"); }
inline std::string format_arg(char16_t* s) { return format_arg(static_cast<const char16_t*>(s)); }
inline const std::string& format_arg(const std::string& s) { return s; }
inline std::string format_arg(std::string_view s) { return std::string(s); }
inline const char* format_arg(const char* s) { return s ? s : "(null)"; }
inline const char* format_arg(char* s) { return s ? s : "(null)"; }
inline int format_arg(bool b) { return b ? 1 : 0; }
inline const void* format_arg(std::nullptr_t) { return nullptr; }
template <class T>
auto format_arg(const T& v)
{
    if constexpr (std::is_enum_v<T>) return static_cast<std::underlying_type_t<T>>(v);
    else if constexpr (std::is_pointer_v<T>) return static_cast<const void*>(v);
    else return v;
}

template <class... Args>
std::string vformat_utf8(std::string_view format, const Args&... args)
{
    const std::string fmtText = normalize_format(format);
    try {
        return fmt::sprintf(fmtText, format_arg(args)...);
    } catch (const std::exception&) {
        // A format that does not match its arguments is shown as written.
        return std::string(format);
    }
}

} // namespace detail

template <class... Args>
std::u16string wformat(std::u16string_view format, const Args&... args)
{
    return from_utf8(detail::vformat_utf8(to_utf8(format), args...));
}

template <class... Args>
std::string nformat(std::string_view format, const Args&... args)
{
    return detail::vformat_utf8(format, args...);
}

} // namespace torva
