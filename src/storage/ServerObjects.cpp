/*
 * Each object's row of digests runs parallel to the attribute names fixed at construction, so
 * index i means the same attribute in both. Record replaces a whole row from server values,
 * Differing compares a unit against it, and Written updates only what the unit holds.
 */
#include "storage/ServerObjects.h"

namespace bcp {

CServerObjects::CServerObjects(const TAttributes& attributes)
{
    m_names.reserve(attributes.size());
    for (const auto& [name, info] : attributes) m_names.push_back(name);
}

std::u16string CServerObjects::Key(const std::u16string& dn)
{
    std::u16string key = dn;
    for (char16_t& c : key)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    // Other letters keep their case, so DNs that differ in the case of a non-ASCII letter get
    // separate entries.
    return key;
}

void CServerObjects::Record(const std::u16string& dn, const TValueOf& valueOf)
{
    std::vector<TAttributeDigest> digests;
    digests.reserve(m_names.size());
    for (const auto& name : m_names) digests.push_back(DigestOf(valueOf(name)));
    m_objects[Key(dn)] = std::move(digests);
}

bool CServerObjects::Holds(const std::u16string& dn) const { return m_objects.count(Key(dn)) != 0; }

std::vector<std::u16string> CServerObjects::Differing(const std::u16string& dn, const CUnit& unit) const
{
    const auto object = m_objects.find(Key(dn));
    std::vector<std::u16string> out;
    for (size_t i = 0; i < m_names.size(); ++i) {
        const auto value = unit.m_attributes.find(m_names[i]);
        // An attribute the unit lacks does not count as a difference.
        if (value == unit.m_attributes.end()) continue;
        if (object == m_objects.end() || DigestOf(value->second) != object->second[i]) out.push_back(m_names[i]);
    }
    return out;
}

void CServerObjects::Written(const std::u16string& dn, const CUnit& unit)
{
    auto [object, created] = m_objects.try_emplace(Key(dn));
    // A new row starts with the digest of an empty value everywhere, which keeps it full length
    // for Differing to index.
    if (created) object->second.assign(m_names.size(), DigestOf(attr_value()));
    for (size_t i = 0; i < m_names.size(); ++i) {
        const auto value = unit.m_attributes.find(m_names[i]);
        if (value != unit.m_attributes.end()) object->second[i] = DigestOf(value->second);
    }
}

} // namespace bcp
