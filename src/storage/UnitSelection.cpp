/*
 * Sorts the given items into whole types and single units, then answers from those sets whether a
 * type or unit is wanted.
 */
#include "storage/UnitSelection.h"

#include <algorithm>

namespace bcp {

CUnitSelection::CUnitSelection(const std::vector<std::u16string>& items)
{
    for (const std::u16string& item : items) {
        if (item.empty() || std::find(m_items.begin(), m_items.end(), item) != m_items.end()) continue;
        m_items.push_back(item);
        // The first colon splits, so a:b:c is unit b:c of type a.
        const size_t colon = item.find(u':');
        if (colon == std::u16string::npos) m_types.insert(item);
        else m_units.emplace(item.substr(0, colon), item.substr(colon + 1));
    }
}

bool CUnitSelection::Selects(const std::u16string& type, const std::u16string& id) const
{
    return Empty() || m_types.count(type) || m_units.count({type, id});
}

bool CUnitSelection::TouchesType(const std::u16string& type) const
{
    if (Empty() || m_types.count(type)) return true;
    // The empty ID sorts first, so this finds the type's first unit, if it has one.
    const auto first = m_units.lower_bound({type, std::u16string()});
    return first != m_units.end() && first->first == type;
}

bool CUnitSelection::SelectsWholeType(const std::u16string& type) const { return Empty() || m_types.count(type); }

} // namespace bcp
