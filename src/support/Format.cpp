/*
 * Turns a printf-style format and a list of tagged arguments into UTF-8 text through fmt's printf
 * support. The header's templates tag each argument by kind; vformat_utf8 loads them into an fmt
 * store, has normalize_format rewrite the string conversions, and hands both to fmt. Nothing is
 * kept between calls.
 */
#include "support/Format.h"

#include <fmt/args.h>
#include <fmt/printf.h>

namespace torva::detail {

// Reads only the first count entries; format_utf8 passes an array one element longer, so that it
// is not empty when there are no arguments.
std::string vformat_utf8(std::string_view format, const TFormatArg* args, size_t count)
{
    using K = TFormatArg::EKind;
    fmt::dynamic_format_arg_store<fmt::printf_context> store;
    store.reserve(count, 0);
    for (size_t n = 0; n < count; ++n) {
        const TFormatArg& a = args[n];
        switch (a.kind) {
        case K::Int: store.push_back(a.i); break;
        case K::Unsigned: store.push_back(a.u); break;
        case K::LongLong: store.push_back(a.ll); break;
        case K::UnsignedLongLong: store.push_back(a.ull); break;
        case K::Char: store.push_back(a.c); break;
        case K::Double: store.push_back(a.d); break;
        case K::LongDouble: store.push_back(a.ld); break;
        case K::Text: store.push_back(std::string_view(a.text)); break;  // args outlive the call
        case K::Pointer: store.push_back(a.p); break;
        }
    }
    const std::string fmtText = normalize_format(format);
    try {
        return fmt::vsprintf(fmt::string_view(fmtText), fmt::basic_format_args<fmt::printf_context>(store));
    } catch (const std::exception&) {
        // A format that does not match its arguments is shown as written.
        return std::string(format);
    }
}

// One pass copies everything but the length modifiers before s or S: "%-10ls" becomes "%-10s",
// while "%08lX" stays as it is.
std::string normalize_format(std::string_view format)
{
    std::string out;
    out.reserve(format.size());
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        out.push_back(c);
        if (c != '%') continue;
        // Both signs are consumed together; otherwise the second one in "%%ls" would start a
        // conversion and the literal text would lose its l.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // flags, width and precision
        size_t j = i + 1;
        while (j < format.size() && std::string_view("-+ #0123456789.*").find(format[j]) != std::string_view::npos)
            out.push_back(format[j++]);
        // length modifiers
        size_t k = j;
        while (k < format.size() && std::string_view("hlLqjzt").find(format[k]) != std::string_view::npos) ++k;
        if (k < format.size() && (format[k] == 's' || format[k] == 'S')) {
            out.push_back('s');
        } else {
            out.append(format.substr(j, k - j));
            if (k < format.size()) out.push_back(format[k]);
        }
        // Leaves i on the conversion character, which the loop then steps over. In "100%" k is
        // already the size, so the loop ends.
        i = k;
    }
    return out;
}

} // namespace torva::detail
