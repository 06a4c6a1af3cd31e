#include "support/Guid.h"

#include <cstring>
#include <fstream>
#include <random>

#include "support/Guard.h"
#include "support/LittleEndian.h"

namespace torva {

std::array<uint8_t, 16> GUID::bytes() const
{
    std::array<uint8_t, 16> b{};
    put_le32(b, 0, Data1);
    put_le16(b, 4, Data2);
    put_le16(b, 6, Data3);
    std::memcpy(&b[8], Data4, 8);
    return b;
}

GUID GUID::from_bytes(const uint8_t* b)
{
    const CLittleEndianReader in({b, 16});
    GUID g;
    g.Data1 = in.u32(0);
    g.Data2 = in.u16(4);
    g.Data3 = in.u16(6);
    std::memcpy(g.Data4, b + 8, 8);
    return g;
}

namespace {
std::mt19937_64& generator()
{
    // Each thread seeds its own generator on first use, so drawing numbers needs no lock.
    thread_local std::mt19937_64 gen = [] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }();
    return gen;
}

int hex_value(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}
} // namespace

CGuid::CGuid()
{
    uint8_t b[16];
    const uint64_t hi = generator()();
    const uint64_t lo = generator()();
    std::memcpy(b, &hi, 8);
    std::memcpy(b + 8, &lo, 8);
    m_guid = GUID::from_bytes(b);
    // These two lines set the version and variant bits and keep the other 122 random: Data3 0xABCD
    // becomes 0x4BCD, and a first Data4 byte of 0xFF becomes 0xBF.
    m_guid.Data3 = static_cast<uint16_t>((m_guid.Data3 & 0x0FFF) | 0x4000);
    m_guid.Data4[0] = static_cast<uint8_t>((m_guid.Data4[0] & 0x3F) | 0x80);
}

CGuid::CGuid(const std::u16string& text)
{
    std::u16string_view v(text);
    // Braces come off only as a pair; a text with a single one has 37 characters and fails the
    // length check in parse36.
    if (v.size() == 38 && v.front() == u'{' && v.back() == u'}') v = v.substr(1, 36);
    if (!parse36(v, m_guid))
        Guard::ThrowArgumentException(u"guid", u"Not a GUID text: \"" + text + u"\"",
                                      GUARD_SOURCE("Guid", "torva::CGuid::CGuid"));
}

// The length is tested first, so the indexing below stays in range. The output is written only
// after all digits have passed, so guid is unchanged on false.
bool CGuid::parse36(std::u16string_view v, GUID& guid)
{
    if (v.size() != 36 || v[8] != u'-' || v[13] != u'-' || v[18] != u'-' || v[23] != u'-') return false;
    uint8_t raw[16];
    // Bytes in text order: Data1 (4), Data2 (2), Data3 (2), Data4 (8).
    static const int offsets[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 16; ++i) {
        const int h = hex_value(v[offsets[i]]);
        const int l = hex_value(v[offsets[i] + 1]);
        if (h < 0 || l < 0) return false;
        raw[i] = static_cast<uint8_t>(h << 4 | l);
    }
    // The raw bytes are in text order, so from_bytes would not do: "00112233" must give
    // 0x00112233, not 0x33221100.
    guid.Data1 = uint32_t(raw[0]) << 24 | uint32_t(raw[1]) << 16 | uint32_t(raw[2]) << 8 | raw[3];
    guid.Data2 = static_cast<uint16_t>(raw[4] << 8 | raw[5]);
    guid.Data3 = static_cast<uint16_t>(raw[6] << 8 | raw[7]);
    std::memcpy(guid.Data4, raw + 8, 8);
    return true;
}

std::u16string CGuid::format36(const GUID& g, bool upper)
{
    const char16_t* digits = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
    const auto b = g.bytes();
    // Text order of the bytes: Data1, Data2 and Data3 most significant first.
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::u16string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes go in before bytes 4, 6, 8 and 10, which makes 32 digits and 4 dashes.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += u'-';
        text += digits[b[order[i]] >> 4];
        text += digits[b[order[i]] & 0xF];
    }
    return text;
}

// The 38-character result can be read back by the text constructor.
std::u16string CGuid::toString() const { return u"{" + format36(m_guid, true) + u"}"; }

} // namespace torva
