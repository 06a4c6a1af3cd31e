#include "support/Sid.h"

#include <cctype>

#include "support/Format.h"
#include "support/LittleEndian.h"
#include "support/Text.h"

namespace torva {

bool IsValidSid(const uint8_t* sid, size_t available)
{
    // The size test comes before the header bytes are read; GetLengthSid relies on sid[1] being
    // readable.
    if (!sid || available < 8 || sid[0] != 1 || sid[1] > 15) return false;
    return available >= GetLengthSid(sid);
}

size_t GetLengthSid(const uint8_t* sid) { return 8 + 4 * static_cast<size_t>(sid[1]); }

bool ConvertStringSidToSid(std::u16string_view text, std::vector<uint8_t>& sid, uint32_t& errorCode)
{
    errorCode = ERROR_INVALID_SID;
    const std::string s = to_utf8(text);
    if (s.size() < 4 || (s[0] != 'S' && s[0] != 's') || s[1] != '-') return false;
    std::vector<uint64_t> fields;
    size_t pos = 2;
    while (true) {
        uint64_t v = 0;
        size_t digits = 0;
        if (fields.size() == 1 && s.compare(pos, 2, "0x") == 0 ) {
            pos += 2;
            for (; pos < s.size() && std::isxdigit(static_cast<unsigned char>(s[pos])); ++pos, ++digits) {
                const char c = s[pos];
                v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
                if (v > 0xFFFFFFFFFFFFull) return false;
            }
        } else {
            for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++digits) {
                v = v * 10 + static_cast<uint64_t>(s[pos] - '0');
                if (v > 0xFFFFFFFFFFFFull) return false;
            }
        }
        if (digits == 0) return false;
        fields.push_back(v);
        if (pos == s.size()) break;
        if (s[pos] != '-') return false;
        ++pos;
    }
    // revision, authority, then 0 to 15 sub-authorities
    if (fields.size() < 2 || fields.size() > 17 || fields[0] != 1) return false;
    for (size_t i = 2; i < fields.size(); ++i)
        if (fields[i] > 0xFFFFFFFFull) return false;
    sid.assign(8 + 4 * (fields.size() - 2), 0);
    sid[0] = 1;
    sid[1] = static_cast<uint8_t>(fields.size() - 2);
    for (int i = 0; i < 6; ++i) sid[2 + i] = static_cast<uint8_t>(fields[1] >> (8 * (5 - i)));
    for (size_t i = 2; i < fields.size(); ++i) put_le32(sid, 8 + 4 * (i - 2), static_cast<uint32_t>(fields[i]));
    errorCode = 0;
    return true;
}

CSid::CSid(const uint8_t* sid, size_t available)
{
    if (IsValidSid(sid, available)) m_bytes.assign(sid, sid + GetLengthSid(sid));
}

std::u16string CSid::toString() const
{
    if (m_bytes.empty()) return {};
    uint64_t authority = 0;
    for (int i = 0; i < 6; ++i) authority = authority << 8 | m_bytes[2 + i];
    std::string text = "S-1-";
    if (authority < (1ull << 32))
        text += std::to_string(authority);
    else
        text += nformat("0x%012llX", static_cast<unsigned long long>(authority));
    const CLittleEndianReader sid(m_bytes);
    for (size_t i = 0; i < m_bytes[1]; ++i) text += "-" + std::to_string(sid.u32(8 + 4 * i));
    return from_utf8(text);
}

} // namespace torva
