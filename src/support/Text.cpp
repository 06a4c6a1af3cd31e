/*
 * Converts text between UTF-16 and UTF-8 and assembles UTF-16 code units from little-endian bytes.
 * Both converters copy the ASCII head straight across, then decode the rest into code points that
 * append_utf8 or append_utf16 encodes again. Malformed input to them is no failure: it turns into
 * U+FFFD and decoding goes on one unit later.
 */
#include "support/Text.h"

namespace torva {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Does not check c: the caller passes a code point up to U+10FFFF that is no surrogate. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void append_utf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // The 20 bits left after the subtraction are split into two halves of ten. U+1F600 leaves
        // 0xF600, which gives D83D and DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}
} // namespace

std::string to_utf8(std::u16string_view text)
{
    // Texts are mostly ASCII: those code units are copied into a buffer of
    // their size, and only from the first other one on is each appended.
    const size_t n = text.size();
    std::string out(n, '\0');
    char* ascii = out.data();
    size_t i = 0;
    for (; i < n && text[i] < 0x80; ++i) ascii[i] = static_cast<char>(text[i]);
    if (i == n) return out;
    // Drops the zero tail, so that the appended bytes follow the ASCII head directly.
    out.resize(i);
    // Three bytes a code unit is the worst case, since a surrogate pair gives four bytes for two
    // units.
    out.reserve(i + (n - i) * 3);
    for (; i < n; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // The reverse of append_utf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                // The extra step of i consumes the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = kReplacement;
        }
        append_utf8(out, c);
    }
    return out;
}

std::u16string from_utf8(std::string_view text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    // The ASCII head is widened into a buffer of its size; the rest, if
    // any, is decoded and appended.
    std::u16string out(n, u'\0');
    char16_t* ascii = out.data();
    size_t i = 0;
    for (; i < n && s[i] < 0x80; ++i) ascii[i] = s[i];
    if (i == n) return out;
    out.resize(i);
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int len = 0;
        char32_t c = 0;
        char32_t min = 0;
        // min is the smallest code point that needs len bytes. It exposes overlong forms: C0 80
        // decodes to 0, which is below 0x80.
        if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
        else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
        else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
        else { append_utf16(out, kReplacement); ++i; continue; }
        if (i + len > n) { append_utf16(out, kReplacement); ++i; continue; }
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) { ok = false; break; }
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Besides overlong forms this refuses encoded surrogates, such as ED A0 80 for U+D800.
        if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            append_utf16(out, kReplacement);
            // Skips the lead byte alone, so that a good byte after it survives: C3 41 gives U+FFFD
            // and then "A".
            ++i;
            continue;
        }
        append_utf16(out, c);
        i += len;
    }
    return out;
}

std::u16string from_utf16le(std::span<const uint8_t> bytes)
{
    std::u16string text(bytes.size() / 2, u'\0');
    // The low byte comes first: 3D D8 gives 0xD83D. Surrogates are not paired or checked here.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return text;
}

std::string as_string(std::u16string_view text, unsigned) { return to_utf8(text); }
std::u16string as_wstring(std::string_view text, unsigned) { return from_utf8(text); }

} // namespace torva
