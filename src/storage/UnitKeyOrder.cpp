/*
 * Keeps one CSpillSort per group and carries ordinal and entry through it as an 8-byte payload.
 * Add packs the two into the newest group, and the reader unpacks them at the same places. A group
 * is read by its number, apart from the others.
 */
#include "storage/UnitKeyOrder.h"

#include <cstring>

namespace bcp {

namespace {
constexpr std::size_t kPayload = 8;  // ordinal, entry
} // namespace

bool CUnitKeyOrder::CReader::Next(TKeyedUnit& out)
{
    if (!m_records.Next(m_record)) return false;
    std::memcpy(&out.ordinal, m_record.payload.data(), 4);
    std::memcpy(&out.entry, m_record.payload.data() + 4, 4);
    out.key = std::move(m_record.key);
    return true;
}

CUnitKeyOrder::CUnitKeyOrder(std::size_t budget) : m_budget(budget) {}

// Growing m_groups may move the sorts, so a reader made earlier must not be used after this.
std::size_t CUnitKeyOrder::NewGroup()
{
    m_groups.emplace_back(kPayload, m_budget);
    return m_groups.size() - 1;
}

void CUnitKeyOrder::Add(std::uint32_t ordinal, std::uint32_t entry, std::u16string_view key)
{
    if (m_groups.empty()) NewGroup();
    std::uint8_t payload[kPayload];
    std::memcpy(payload, &ordinal, 4);
    std::memcpy(payload + 4, &entry, 4);
    // Equal keys keep the order they came in, which is the walk's.
    m_groups.back().Add(key, {}, payload);
}

std::size_t CUnitKeyOrder::Count(std::size_t group) const
{
    return group < m_groups.size() ? m_groups[group].Count() : 0;
}

bool CUnitKeyOrder::Spilled() const
{
    for (const CSpillSort& g : m_groups)
        if (g.Spilled()) return true;
    return false;
}

// An unknown group gives a reader without records, whose Next returns false at once.
CUnitKeyOrder::CReader CUnitKeyOrder::Read(std::size_t group)
{
    CReader reader;
    if (group < m_groups.size()) reader.m_records = m_groups[group].Read();
    return reader;
}

} // namespace bcp
