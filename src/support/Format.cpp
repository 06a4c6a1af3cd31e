#include "support/Format.h"

namespace torva::detail {

std::string normalize_format(std::string_view format)
{
    std::string out;
    out.reserve(format.size());
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        out.push_back(c);
        if (c != '%') continue;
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
        i = k;
    }
    return out;
}

} // namespace torva::detail
