#include "storage/ServerObjects.h"

#include <algorithm>
#include <stdexcept>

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

CServerObjects::CServerObjects(const TAttributes& attributes,
                               std::function<std::u16string(const std::u16string& key)> usualDn)
    : m_usualDn(std::move(usualDn))
{
    m_names.reserve(attributes.size());
    for (const auto& [name, info] : attributes) {
        m_names.push_back(name);
        m_texts.push_back(info.type == EType::String || info.type == EType::MultiString);
    }
}

std::u16string CServerObjects::DnOf(const TObject& object) const
{
    return object.usual ? m_usualDn(m_text.Get(object.key)) : m_text.Get(object.dn);
}

std::optional<std::u16string> CServerObjects::KeyOf(const TObject& object) const
{
    if (!object.keyed) return std::nullopt;
    return m_text.Get(object.key);
}

uint32_t CServerObjects::Find(const std::u16string& dn) const
{
    uint32_t found = kNone;
    m_byDn.Find(TextHash(dn, true), m_dnHashes, [&](uint32_t number) {
        if (found != kNone) return;
        const TObject& object = m_objects[number];
        if (object.usual ? FoldDn(DnOf(object)) == FoldDn(dn) : m_text.Equals(object.dn, dn, true)) found = number;
    });
    return found;
}

uint32_t CServerObjects::Add(const std::u16string& dn, const std::optional<std::u16string>& key)
{
    if (m_objects.size() >= kNone - 1) throw std::length_error("server objects: too many objects");
    const auto number = static_cast<uint32_t>(m_objects.size());
    TObject object;
    if (key) {
        object.keyed = true;
        object.key = m_text.Add(*key);
    }
    object.usual = key && m_usualDn && m_usualDn(*key) == dn;
    if (!object.usual) object.dn = m_text.Add(dn);
    m_objects.push_back(object);
    static const uint64_t none = ShortDigest(DigestOf(attr_value()));
    for (size_t i = 0; i < m_names.size(); ++i) m_digests.push_back(none);
    m_dnHashes.push_back(TextHash(dn, true));
    m_keyHashes.push_back(key ? TextHash(*key) : 0);
    m_byDn.Insert(number, m_dnHashes[number], m_dnHashes);
    if (key) m_byKey.Insert(number, m_keyHashes[number], m_keyHashes);
    return number;
}

void CServerObjects::SetDigest(uint32_t object, size_t attribute, const TAttributeDigest& digest)
{
    m_digests[static_cast<size_t>(object) * m_names.size() + attribute] = ShortDigest(digest);
}

void CServerObjects::Record(const std::u16string& dn, const std::optional<std::u16string>& key,
                            const TValueOf& valueOf)
{
    uint32_t number = Find(dn);
    if (number == kNone) {
        number = Add(dn, key);
    } else {
        // The same object read twice: the later reading holds.
        TObject& object = m_objects[number];
        if (key != KeyOf(object)) {
            object.keyed = key.has_value();
            if (key) object.key = m_text.Add(*key);
            object.usual = false;
            object.dn = m_text.Add(dn);
            m_keyHashes[number] = key ? TextHash(*key) : 0;
            if (key) m_byKey.Insert(number, m_keyHashes[number], m_keyHashes);
        }
    }
    for (size_t i = 0; i < m_names.size(); ++i) SetDigest(number, i, DigestOf(valueOf(m_names[i]), m_texts[i]));
}

bool CServerObjects::Holds(const std::u16string& dn) const { return Find(dn) != kNone; }

bool CServerObjects::KeyAt(const std::u16string& dn, std::optional<std::u16string>& key) const
{
    const uint32_t number = Find(dn);
    if (number == kNone) return false;
    key = KeyOf(m_objects[number]);
    return true;
}

std::vector<std::u16string> CServerObjects::Holding(const std::u16string& key) const
{
    std::vector<uint32_t> numbers;
    m_byKey.Find(TextHash(key), m_keyHashes, [&](uint32_t number) {
        const TObject& object = m_objects[number];
        if (object.keyed && m_text.Equals(object.key, key)) numbers.push_back(number);
    });
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::u16string> out;
    out.reserve(numbers.size());
    for (const uint32_t number : numbers) out.push_back(DnOf(m_objects[number]));
    return out;
}

void CServerObjects::ForEach(
    const std::function<void(const std::u16string& dn, const std::optional<std::u16string>& key)>& each) const
{
    for (size_t i = 0; i < m_objects.size(); ++i) each(DnOf(m_objects[i]), KeyOf(m_objects[i]));
}

std::vector<std::u16string> CServerObjects::Differing(const std::u16string& dn, const CUnit& unit) const
{
    const uint32_t number = Find(dn);
    std::vector<std::u16string> out;
    for (size_t i = 0; i < m_names.size(); ++i) {
        const auto value = unit.m_attributes.find(m_names[i]);
        if (value == unit.m_attributes.end()) continue;
        if (number == kNone ||
            ShortDigest(DigestOf(value->second, m_texts[i])) != m_digests[static_cast<size_t>(number) * m_names.size() + i])
            out.push_back(m_names[i]);
    }
    return out;
}

bool CServerObjects::Matches(const std::u16string& dn, uint64_t held, const TAttributeDigest& digest) const
{
    const uint32_t number = Find(dn);
    if (number == kNone) return false;
    CUnitDigest unit;
    for (size_t i = 0; i < m_names.size() && i < 64; ++i)
        if (held & (uint64_t{1} << i)) unit.Add(i, m_digests[static_cast<size_t>(number) * m_names.size() + i]);
    return unit.Final() == digest;
}

void CServerObjects::Written(const std::u16string& dn, const CUnit& unit)
{
    uint32_t number = Find(dn);
    // A created object holds no other attribute than those written.
    if (number == kNone) number = Add(dn, std::nullopt);
    for (size_t i = 0; i < m_names.size(); ++i) {
        const auto value = unit.m_attributes.find(m_names[i]);
        if (value != unit.m_attributes.end()) SetDigest(number, i, DigestOf(value->second, m_texts[i]));
    }
}

} // namespace bcp
