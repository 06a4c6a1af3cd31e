#pragma once
// The set of sectors of one on-disk table that changed since the last commit.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace cfb::internal {

class DirtySet {
public:
    void Mark(std::uint32_t index)
    {
        if (index >= m_flag.size()) m_flag.resize(std::max<std::size_t>(index + 1, m_flag.size() * 2), 0);
        if (!m_flag[index]) {
            m_flag[index] = 1;
            m_list.push_back(index);
        }
    }
    // The changed indexes in ascending order.
    std::vector<std::uint32_t> Sorted() const
    {
        std::vector<std::uint32_t> v = m_list;
        std::sort(v.begin(), v.end());
        return v;
    }
    bool Empty() const { return m_list.empty(); }
    void Clear()
    {
        for (std::uint32_t i : m_list) m_flag[i] = 0;
        m_list.clear();
    }

private:
    std::vector<std::uint8_t> m_flag;
    std::vector<std::uint32_t> m_list;
};

} // namespace cfb::internal
