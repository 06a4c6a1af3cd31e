#pragma once
// attr_value: all values of one attribute of one entry, as raw bytes.
// Texts are UTF-8; several values are packed as 4-byte little-endian
// lengths, each followed by that many bytes. The backup model carries these
// values and the LDAP layer reads them from and writes them to the server
// (ldap/AttrValue.h converts the client library's value arrays).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/Guid.h"
#include "support/Sid.h"

namespace LdapHelper {

class attr_value {
public:
    // No value at all (blocks 0).
    attr_value() = default;
    attr_value(const torva::GUID& guid);
    // An owned wide string: its UTF-8 and one terminating zero byte.
    attr_value(const std::u16string& text);
    // A text pointer: null gives no value, otherwise the UTF-8 without a
    // terminating zero (an empty text gives one zero byte).
    attr_value(const char16_t* text);
    attr_value(std::nullptr_t) {}
    // A list of texts, packed (multi), one block per text.
    attr_value(const std::vector<std::u16string>& texts);
    // Bytes; an empty vector gives no value.
    attr_value(const std::vector<uint8_t>& bytes);
    attr_value(int32_t number);
    attr_value(bool flag);
    attr_value(const torva::CSid& sid);
    attr_value(size_t length, const uint8_t* bytes);
    // Several values, packed (multi) when there is more than one.
    explicit attr_value(const std::vector<std::span<const uint8_t>>& values);

    const std::vector<uint8_t>& data() const { return m_data; }
    uint32_t blocks() const { return m_blocks; }
    bool multi() const { return m_multi; }

    // The values one by one: the packed blocks, or the single value. Stops
    // at the end of data when blocks promises more than it holds.
    std::vector<std::vector<uint8_t>> values() const;
    // The same values as views into data, valid while this value lives unchanged.
    std::vector<std::span<const uint8_t>> value_spans() const;

    std::u16string as_string() const;
    std::vector<std::u16string> as_strings() const;
    bool as_bool() const;
    int32_t as_int() const;
    uint32_t as_ulong() const;
    torva::GUID as_guid() const;

    bool operator==(const attr_value&) const = default;

private:
    void append_block(const uint8_t* p, size_t n);

    std::vector<uint8_t> m_data;
    uint32_t m_blocks = 0;
    bool m_multi = false;
};

} // namespace LdapHelper
