#pragma once
// printf-style formatting of wide and narrow texts with Windows semantics:
// in a wide format %s and %ls take wide text and %S narrow text; in a narrow
// format %s takes narrow text. Wide arguments are carried as UTF-8 inside.
//
// The arguments are reduced here to the kinds printf tells apart; the
// formatting itself lives in Format.cpp, so that the headers every unit
// includes do not pull the formatting library in.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/Text.h"

namespace torva {
namespace detail {

// One argument, with the width and signedness that printf's conversions see.
struct TFormatArg {
    enum class EKind { Int, Unsigned, LongLong, UnsignedLongLong, Char, Double, LongDouble, Text, Pointer };
    EKind kind = EKind::Int;
    union {
        int i = 0;
        unsigned u;
        long long ll;
        unsigned long long ull;
        char c;
        double d;
        long double ld;
        const void* p;
    };
    std::string text;  // EKind::Text, as UTF-8
};

inline TFormatArg text_arg(std::string text)
{
    TFormatArg a;
    a.kind = TFormatArg::EKind::Text;
    a.text = std::move(text);
    return a;
}

inline TFormatArg pointer_arg(const void* p)
{
    TFormatArg a;
    a.kind = TFormatArg::EKind::Pointer;
    a.p = p;
    return a;
}

inline TFormatArg make_arg(const std::u16string& s) { return text_arg(to_utf8(s)); }
inline TFormatArg make_arg(std::u16string_view s) { return text_arg(to_utf8(s)); }
inline TFormatArg make_arg(const char16_t* s) { return text_arg(s ? to_utf8(s) : std::string("(null)")); }
inline TFormatArg make_arg(char16_t* s) { return make_arg(static_cast<const char16_t*>(s)); }
inline TFormatArg make_arg(const std::string& s) { return text_arg(s); }
inline TFormatArg make_arg(std::string_view s) { return text_arg(std::string(s)); }
inline TFormatArg make_arg(const char* s) { return text_arg(s ? s : "(null)"); }
inline TFormatArg make_arg(char* s) { return make_arg(static_cast<const char*>(s)); }
inline TFormatArg make_arg(std::nullptr_t) { return pointer_arg(nullptr); }

template <class T>
TFormatArg make_arg(const T& v)
{
    using K = TFormatArg::EKind;
    TFormatArg a;
    if constexpr (std::is_enum_v<T>) {
        return make_arg(static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_pointer_v<T>) {
        return pointer_arg(static_cast<const void*>(v));
    } else if constexpr (std::is_same_v<T, bool>) {
        a.kind = K::Int;
        a.i = v ? 1 : 0;
    } else if constexpr (std::is_same_v<T, char>) {
        a.kind = K::Char;
        a.c = v;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        if constexpr (sizeof(T) <= sizeof(int)) a.kind = K::Int, a.i = v;
        else a.kind = K::LongLong, a.ll = v;
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (sizeof(T) <= sizeof(unsigned)) a.kind = K::Unsigned, a.u = v;
        else a.kind = K::UnsignedLongLong, a.ull = v;
    } else if constexpr (std::is_same_v<T, long double>) {
        a.kind = K::LongDouble;
        a.ld = v;
    } else {
        static_assert(std::is_floating_point_v<T>, "no printf conversion takes this type");
        a.kind = K::Double;
        a.d = v;
    }
    return a;
}

// Rewrites every string conversion (%s, %S, %ls, %hs) as a plain %s, since
// all string arguments reach the formatter as UTF-8.
std::string normalize_format(std::string_view format);

// Formats count arguments; a format that does not match its arguments is
// given back as written.
std::string vformat_utf8(std::string_view format, const TFormatArg* args, size_t count);

template <class... Args>
std::string format_utf8(std::string_view format, const Args&... args)
{
    const TFormatArg list[sizeof...(Args) + 1] = {make_arg(args)...};
    return vformat_utf8(format, list, sizeof...(Args));
}

} // namespace detail

template <class... Args>
std::u16string wformat(std::u16string_view format, const Args&... args)
{
    return from_utf8(detail::format_utf8(to_utf8(format), args...));
}

template <class... Args>
std::string nformat(std::string_view format, const Args&... args)
{
    return detail::format_utf8(format, args...);
}

} // namespace torva
