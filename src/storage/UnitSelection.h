#pragma once
// The units a run is limited to: whole types by their storage name, and
// single units as "<type>:<ID>", the ID in the text form the restore's
// report prints. An empty selection selects every unit.

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bcp {

class CUnitSelection {
public:
    CUnitSelection() = default;
    // One item per value; an item with a colon names a unit, the part
    // before the first colon its type.
    explicit CUnitSelection(const std::vector<std::u16string>& items);

    bool Empty() const { return m_items.empty(); }
    // Whether any item names a single unit.
    bool HasUnits() const { return !m_units.empty(); }
    // The items as given, in order, each once.
    const std::vector<std::u16string>& Items() const { return m_items; }

    // Whether a unit of type with that ID is selected.
    bool Selects(const std::u16string& type, const std::u16string& id) const;
    // Whether an item names this one unit (not only its whole type).
    bool NamesUnit(const std::u16string& type, const std::u16string& id) const
    {
        return m_units.count({type, id}) > 0;
    }
    // Whether any unit of the type may be selected.
    bool TouchesType(const std::u16string& type) const;
    // Whether the whole type is selected, so that its server objects the
    // file does not hold may be deleted.
    bool SelectsWholeType(const std::u16string& type) const;

    // The items that select no unit of units, a list of (type, ID), in the
    // order they were given.
    template <class TUnits>
    std::vector<std::u16string> Unmatched(const TUnits& units) const
    {
        std::set<std::u16string> matched;
        for (const auto& [type, id] : units) {
            if (m_types.count(type)) matched.insert(type);
            if (m_units.count({type, id})) matched.insert(type + u":" + id);
        }
        std::vector<std::u16string> unmatched;
        for (const std::u16string& item : m_items)
            if (!matched.count(item)) unmatched.push_back(item);
        return unmatched;
    }

private:
    std::vector<std::u16string> m_items;
    std::set<std::u16string> m_types;
    std::set<std::pair<std::u16string, std::u16string>> m_units;
};

} // namespace bcp
