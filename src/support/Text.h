#pragma once
// Conversions between UTF-16 (wide) and UTF-8 (narrow) text, and the one
// test of what counts as a control character.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace torva {

// Invalid sequences (unpaired surrogates, bad UTF-8) become U+FFFD.
std::string to_utf8(std::u16string_view text);
std::u16string from_utf8(std::string_view text);

// The UTF-16 code units of little-endian bytes (no byte-order mark is
// looked for); a last odd byte is no code unit and is left out.
std::u16string from_utf16le(std::span<const uint8_t> bytes);

// Code page 0, the system's narrow code page, is UTF-8 here.
std::string as_string(std::u16string_view text, unsigned codePage = 0);
std::u16string as_wstring(std::string_view text, unsigned codePage = 0);

// A control character: C0 (below U+0020), DEL (U+007F) or C1 (U+0080 to
// U+009F). The console escapes these, XML writes them as references.
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

} // namespace torva
