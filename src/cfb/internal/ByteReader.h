#pragma once
// Little-endian fields of a byte buffer, read at offsets. Every read is
// checked against the buffer's end, without overflow in the offset
// arithmetic: a read past it gives zeros and makes Ok() false, so a parser
// reads its fields and checks once.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cfb::internal {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(data ? size : 0) {}

    std::size_t Size() const { return m_size; }
    bool Ok() const { return m_ok; }

    std::uint8_t U8(std::size_t at)
    {
        const std::uint8_t* p = Take(at, 1);
        return p ? p[0] : 0;
    }
    std::uint16_t U16(std::size_t at)
    {
        const std::uint8_t* p = Take(at, 2);
        return p ? std::uint16_t(p[0] | (p[1] << 8)) : 0;
    }
    std::uint32_t U32(std::size_t at)
    {
        const std::uint8_t* p = Take(at, 4);
        if (!p) return 0;
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    }
    std::uint64_t U64(std::size_t at)
    {
        if (!Take(at, 8)) return 0;
        return U32(at) | (std::uint64_t(U32(at + 4)) << 32);
    }
    // Copies n bytes at at; out is zeroed when they are not all there.
    void Bytes(std::size_t at, void* out, std::size_t n)
    {
        const std::uint8_t* p = Take(at, n);
        if (p) std::memcpy(out, p, n);
        else std::memset(out, 0, n);
    }
    // A reader of the n bytes at at: empty, and failed, when they are not all there.
    ByteReader Sub(std::size_t at, std::size_t n)
    {
        const std::uint8_t* p = Take(at, n);
        ByteReader sub(p, p ? n : 0);
        sub.m_ok = p != nullptr;
        return sub;
    }

private:
    const std::uint8_t* Take(std::size_t at, std::size_t n)
    {
        if (at > m_size || n > m_size - at) {
            m_ok = false;
            return nullptr;
        }
        return m_data + at;
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    bool m_ok = true;
};

} // namespace cfb::internal
