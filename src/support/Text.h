#pragma once
// Conversions between UTF-16 (wide) and UTF-8 (narrow) text.

#include <string>
#include <string_view>

namespace torva {

// Invalid sequences (unpaired surrogates, bad UTF-8) become U+FFFD.
std::string to_utf8(std::u16string_view text);
std::u16string from_utf8(std::string_view text);

// Code page 0, the system's narrow code page, is UTF-8 here.
std::string as_string(std::u16string_view text, unsigned codePage = 0);
std::u16string as_wstring(std::string_view text, unsigned codePage = 0);

} // namespace torva
