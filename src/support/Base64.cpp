#include "support/Base64.h"

#include <algorithm>
#include <cstdint>

#include "support/Guard.h"
#include "support/Text.h"

namespace torva::base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each byte as a base64 digit; -1 for a byte that is none.
struct TDigits {
    int8_t value[256];
    constexpr TDigits() : value()
    {
        for (int c = 0; c < 256; ++c) value[c] = -1;
        for (int c = 0; c < 64; ++c) value[static_cast<unsigned char>(kAlphabet[c])] = static_cast<int8_t>(c);
    }
};
constexpr TDigits kDigits;

int value_of(char c) { return kDigits.value[static_cast<unsigned char>(c)]; }

[[noreturn]] void invalid(const std::string& text)
{
    // Only the first 64 bytes are quoted, which keeps the message short for a large input.
    Guard::ThrowArgumentException(u"base64", u"Not a base64 text: \"" + from_utf8(text.substr(0, 64)) + u"\"",
                                  GUARD_SOURCE("Base64", "torva::base64::Decode"));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The text without the white space and line breaks other writers put in.
std::string without_space(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!is_space(c)) out.push_back(c);
    return out;
}
} // namespace

namespace {

template <class Text>
void AppendBase64(Text& out, const uint8_t* data, size_t count)
{
    using Char = typename Text::value_type;
    out.reserve(out.size() + (count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        const Char four[4] = {Char(kAlphabet[v >> 18]), Char(kAlphabet[(v >> 12) & 63]), Char(kAlphabet[(v >> 6) & 63]),
                              Char(kAlphabet[v & 63])};
        out.append(four, 4);
    }
    if (count - i == 1) {
        const uint32_t v = uint32_t(data[i]) << 16;
        out.push_back(Char(kAlphabet[v >> 18]));
        out.push_back(Char(kAlphabet[(v >> 12) & 63]));
        out.push_back(Char('='));
        out.push_back(Char('='));
    } else if (count - i == 2) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out.push_back(Char(kAlphabet[v >> 18]));
        out.push_back(Char(kAlphabet[(v >> 12) & 63]));
        out.push_back(Char(kAlphabet[(v >> 6) & 63]));
        out.push_back(Char('='));
    }
}

} // namespace

std::string Encode(const uint8_t* data, size_t count)
{
    std::string out;
    AppendBase64(out, data, count);
    return out;
}

void EncodeTo(std::u16string& out, const uint8_t* data, size_t count) { AppendBase64(out, data, count); }


std::vector<uint8_t> Decode(const std::string& original)
{
    const bool spaced = std::any_of(original.begin(), original.end(), is_space);
    const std::string stripped = spaced ? without_space(original) : std::string();
    const std::string& text = spaced ? stripped : original;
    if (text.size() % 4 != 0) invalid(original);
    std::vector<uint8_t> out(text.size() / 4 * 3);
    size_t written = 0;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad) invalid(original);
                v[k] = value_of(c);
                if (v[k] < 0) invalid(original);
            }
        }
        const uint32_t w = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out[written++] = static_cast<uint8_t>(w >> 16);
        if (pad < 2) out[written++] = static_cast<uint8_t>(w >> 8);
        if (pad < 1) out[written++] = static_cast<uint8_t>(w);
    }
    out.resize(written);
    return out;
}

} // namespace torva::base64
