#pragma once
// Little-endian integers in byte buffers: a reader whose every read is
// checked against the end of its buffer, and writers of the same forms.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace torva {

class CLittleEndianReader {
public:
    explicit CLittleEndianReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    size_t size() const { return m_bytes.size(); }
    // True when n bytes at offset lie inside the buffer; hostile offsets
    // do not overflow.
    bool fits(size_t offset, size_t n) const { return offset <= m_bytes.size() && m_bytes.size() - offset >= n; }

    // The value at offset; std::out_of_range when it does not lie inside
    // the buffer. Callers that report bad input in their own terms test
    // fits() first.
    uint8_t u8(size_t offset) const { return at(offset, 1)[0]; }
    uint16_t u16(size_t offset) const
    {
        const uint8_t* p = at(offset, 2);
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    uint32_t u32(size_t offset) const
    {
        const uint8_t* p = at(offset, 4);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    // n bytes at offset, checked as the integers are.
    std::span<const uint8_t> bytes(size_t offset, size_t n) const { return {at(offset, n), n}; }

private:
    const uint8_t* at(size_t offset, size_t n) const
    {
        if (!fits(offset, n)) throw std::out_of_range("little-endian read past the end of its buffer");
        return m_bytes.data() + offset;
    }

    std::span<const uint8_t> m_bytes;
};

// The value's bytes, lowest first, at out[offset]; std::out_of_range when
// they do not fit.
inline void put_le16(std::span<uint8_t> out, size_t offset, uint16_t v)
{
    if (offset > out.size() || out.size() - offset < 2) throw std::out_of_range("little-endian write past the end");
    out[offset] = static_cast<uint8_t>(v);
    out[offset + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(std::span<uint8_t> out, size_t offset, uint32_t v)
{
    if (offset > out.size() || out.size() - offset < 4) throw std::out_of_range("little-endian write past the end");
    for (size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The value's bytes, lowest first, after the end of out.
inline void append_le32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace torva
