#pragma once
// UTF-16 little-endian bytes, encoded and decoded here on their own (byte by
// byte, whatever the machine's byte order) so that a test does not check the
// program's text codec against itself.

#include <string>
#include <string_view>

namespace testcommon {

// The code units of text as UTF-16LE bytes: no byte-order mark, no terminator.
inline std::string Utf16LeBytes(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(2 * text.size());
    for (const char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// The code units of UTF-16LE bytes; an odd last byte is left out.
inline std::u16string FromUtf16LeBytes(std::string_view bytes)
{
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return text;
}

} // namespace testcommon
