#include "storage/ServerObjects.h"

#include <algorithm>

#include "support/Ascii.h"

namespace bcp {

std::u16string FoldDn(const std::u16string& dn)
{
    return torva::ascii_lowered(dn);
}

std::u16string ParentDn(const std::u16string& dn)
{
    for (size_t i = 0; i < dn.size(); ++i) {
        if (dn[i] == u'\\') {
            ++i; // the escaped character, or the first of two hex digits
            continue;
        }
        if (dn[i] == u',') return dn.substr(i + 1);
    }
    return {};
}

CServerObjects::CServerObjects(const TAttributes& attributes)
{
    m_names.reserve(attributes.size());
    for (const auto& [name, info] : attributes) {
        m_names.push_back(name);
        m_texts.push_back(info.type == EType::String || info.type == EType::MultiString);
    }
}

void CServerObjects::Record(const std::u16string& dn, const std::optional<std::u16string>& key,
                            const TValueOf& valueOf)
{
    TObject object{dn, key, {}, m_objects.size()};
    object.digests.reserve(m_names.size());
    for (size_t i = 0; i < m_names.size(); ++i) object.digests.push_back(DigestOf(valueOf(m_names[i]), m_texts[i]));
    const std::u16string folded = FoldDn(dn);
    const auto [at, added] = m_objects.insert_or_assign(folded, std::move(object));
    if (added && key) m_byKey[*key].push_back(folded);
}

bool CServerObjects::Holds(const std::u16string& dn) const { return m_objects.count(FoldDn(dn)) != 0; }

const std::optional<std::u16string>* CServerObjects::KeyAt(const std::u16string& dn) const
{
    const auto object = m_objects.find(FoldDn(dn));
    return object == m_objects.end() ? nullptr : &object->second.key;
}

std::vector<std::u16string> CServerObjects::Holding(const std::u16string& key) const
{
    std::vector<std::u16string> out;
    const auto found = m_byKey.find(key);
    if (found == m_byKey.end()) return out;
    for (const auto& folded : found->second) out.push_back(m_objects.at(folded).dn);
    return out;
}

void CServerObjects::ForEach(
    const std::function<void(const std::u16string& dn, const std::optional<std::u16string>& key)>& each) const
{
    std::vector<const TObject*> ordered;
    ordered.reserve(m_objects.size());
    for (const auto& [folded, object] : m_objects) ordered.push_back(&object);
    std::sort(ordered.begin(), ordered.end(), [](const TObject* a, const TObject* b) { return a->order < b->order; });
    for (const TObject* object : ordered) each(object->dn, object->key);
}

std::vector<std::u16string> CServerObjects::Differing(const std::u16string& dn, const CUnit& unit) const
{
    const auto object = m_objects.find(FoldDn(dn));
    std::vector<std::u16string> out;
    for (size_t i = 0; i < m_names.size(); ++i) {
        const auto value = unit.m_attributes.find(m_names[i]);
        if (value == unit.m_attributes.end()) continue;
        if (object == m_objects.end() || DigestOf(value->second, m_texts[i]) != object->second.digests[i])
            out.push_back(m_names[i]);
    }
    return out;
}

bool CServerObjects::Matches(const std::u16string& dn, uint64_t held, const TAttributeDigest& digest) const
{
    const auto object = m_objects.find(FoldDn(dn));
    if (object == m_objects.end()) return false;
    CUnitDigest unit;
    for (size_t i = 0; i < m_names.size() && i < 64; ++i)
        if (held & (uint64_t{1} << i)) unit.Add(i, object->second.digests[i]);
    return unit.Final() == digest;
}

void CServerObjects::Written(const std::u16string& dn, const CUnit& unit)
{
    auto [object, created] = m_objects.try_emplace(FoldDn(dn));
    if (created) {
        object->second.dn = dn;
        object->second.order = m_objects.size() - 1;
        object->second.digests.assign(m_names.size(), DigestOf(attr_value()));
    }
    for (size_t i = 0; i < m_names.size(); ++i) {
        const auto value = unit.m_attributes.find(m_names[i]);
        if (value != unit.m_attributes.end()) object->second.digests[i] = DigestOf(value->second, m_texts[i]);
    }
}

} // namespace bcp
