#include "support/AttrValue.h"

#include <cstring>

#include "support/LittleEndian.h"
#include "support/Strings.h"
#include "support/Text.h"

namespace LdapHelper {

namespace {
std::vector<uint8_t> utf8_bytes(std::u16string_view text)
{
    const std::string s = torva::to_utf8(text);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// UTF-8 bytes to text, cut at the first zero character.
std::u16string decode(const uint8_t* p, size_t n)
{
    if (n == 0) return {};
    const auto* c = reinterpret_cast<const char*>(p);
    const size_t len = ::strnlen(c, n);
    return torva::from_utf8(std::string_view(c, len));
}
} // namespace

attr_value::attr_value(const torva::GUID& guid)
{
    const auto b = guid.bytes();
    m_data.assign(b.begin(), b.end());
    m_blocks = 1;
}

attr_value::attr_value(const std::u16string& text) : m_data(utf8_bytes(text)), m_blocks(1)
{
    m_data.push_back(0);
}

attr_value::attr_value(const char16_t* text)
{
    if (!text) return;
    m_data = utf8_bytes(text);
    if (m_data.empty()) m_data.push_back(0);
    m_blocks = 1;
}

attr_value::attr_value(const std::vector<std::u16string>& texts) : m_multi(true)
{
    for (const auto& t : texts) {
        const std::string s = torva::to_utf8(t);
        append_block(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
}

attr_value::attr_value(const std::vector<uint8_t>& bytes) : m_data(bytes), m_blocks(bytes.empty() ? 0 : 1) {}

attr_value::attr_value(int32_t number) : m_blocks(1)
{
    const std::string s = std::to_string(number);
    m_data.assign(s.begin(), s.end());
}

attr_value::attr_value(bool flag) : m_blocks(1)
{
    const char* s = flag ? "TRUE" : "FALSE";
    m_data.assign(s, s + std::strlen(s));
}

attr_value::attr_value(const torva::CSid& sid) : m_data(sid.bytes()), m_blocks(sid.bytes().empty() ? 0 : 1) {}

attr_value::attr_value(size_t length, const uint8_t* bytes)
{
    if (length == 0 || !bytes) return;
    m_data.assign(bytes, bytes + length);
    m_blocks = 1;
}

attr_value::attr_value(const std::vector<std::span<const uint8_t>>& values)
{
    if (values.empty()) return;
    if (values.size() == 1) {
        m_data.assign(values[0].begin(), values[0].end());
        m_blocks = 1;
        return;
    }
    m_multi = true;
    for (const auto& v : values) append_block(v.data(), v.size());
}

void attr_value::append_block(const uint8_t* p, size_t n)
{
    torva::append_le32(m_data, static_cast<uint32_t>(n));
    m_data.insert(m_data.end(), p, p + n);
    ++m_blocks;
}

std::vector<std::span<const uint8_t>> attr_value::value_spans() const
{
    std::vector<std::span<const uint8_t>> out;
    if (m_blocks == 0) return out;
    if (!m_multi) {
        out.emplace_back(m_data.data(), m_data.size());
        return out;
    }
    const torva::CLittleEndianReader packed(m_data);
    size_t pos = 0;
    for (uint32_t i = 0; i < m_blocks && packed.fits(pos, 4); ++i) {
        const uint32_t len = packed.u32(pos);
        pos += 4;
        if (!packed.fits(pos, len)) break;
        out.push_back(packed.bytes(pos, len));
        pos += len;
    }
    return out;
}

std::vector<std::vector<uint8_t>> attr_value::values() const
{
    std::vector<std::vector<uint8_t>> out;
    for (const std::span<const uint8_t> v : value_spans()) out.emplace_back(v.begin(), v.end());
    return out;
}

std::u16string attr_value::as_string() const
{
    if (m_data.empty() || m_blocks != 1) return {};
    if (m_multi) {
        const auto list = as_strings();
        return list.empty() ? std::u16string() : list.front();
    }
    return decode(m_data.data(), m_data.size());
}

std::vector<std::u16string> attr_value::as_strings() const
{
    std::vector<std::u16string> out;
    if (m_data.empty()) return out;
    if (m_blocks < 2 && !m_multi) {
        out.push_back(as_string());
        return out;
    }
    for (const auto& v : values()) out.push_back(decode(v.data(), v.size()));
    return out;
}

bool attr_value::as_bool() const { return as_string() == u"TRUE"; }

int32_t attr_value::as_int() const { return torva::wtoi(as_string()); }

uint32_t attr_value::as_ulong() const { return torva::wcstoul10(as_string()); }

torva::GUID attr_value::as_guid() const
{
    if (m_data.size() != 16) return {};
    return torva::GUID::from_bytes(m_data.data());
}

} // namespace LdapHelper
