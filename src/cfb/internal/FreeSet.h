#pragma once
// The free slots of a table (directory entries, sectors): a bit each, taken
// lowest first.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cfb::internal {

class FreeSet {
public:
    // Room for size slots, none of them free.
    void Reset(std::size_t size)
    {
        m_bits.assign((size + 63) / 64, 0);
        m_count = 0;
        m_from = 0;
    }
    // Room for size slots; those added are not free.
    void Resize(std::size_t size) { m_bits.resize((size + 63) / 64, 0); }

    void Add(std::uint32_t slot)
    {
        std::uint64_t& w = m_bits[slot / 64];
        const std::uint64_t bit = std::uint64_t(1) << (slot % 64);
        if (w & bit) return;
        w |= bit;
        ++m_count;
        m_from = std::min(m_from, slot);
    }

    // The lowest free slot, no longer free; false when none is.
    bool Take(std::uint32_t& slot)
    {
        if (m_count == 0) return false;
        for (std::size_t i = m_from / 64; i < m_bits.size(); ++i) {
            if (m_bits[i] == 0) continue;
            const int b = __builtin_ctzll(m_bits[i]);
            m_bits[i] &= m_bits[i] - 1;
            --m_count;
            slot = std::uint32_t(i * 64 + std::size_t(b));
            m_from = slot + 1;
            return true;
        }
        m_count = 0;
        return false;
    }

private:
    std::vector<std::uint64_t> m_bits;
    std::size_t m_count = 0;
    std::uint32_t m_from = 0; // no slot below it is free
};

} // namespace cfb::internal
