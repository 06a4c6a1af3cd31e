#include "storage/FileUnits.h"

#include "model/BackupHelper.h"

namespace bcp {

std::optional<std::u16string> UnitKeyText(const TAttributes& attributes, const CUnit& unit)
{
    std::u16string name;
    EType type = static_cast<EType>(0);
    if (!FindPrimaryKey(attributes, name, type)) return std::nullopt;
    const auto value = unit.m_attributes.find(name);
    if (value == unit.m_attributes.end() || value->second.blocks() == 0) return std::nullopt;
    // A list as key counts by its first text.
    if (type == EType::MultiString) {
        const auto strings = value->second.as_strings();
        return strings.empty() ? std::u16string() : strings.front();
    }
    std::u16string text;
    if (ValueToText(type, value->second, text)) return text;
    return StringValueToText(value->second);
}

void CFileUnits::Add(const TSchema& schema, const std::u16string& type, const std::u16string& stream,
                     const CUnit& unit)
{
    if (m_schema.empty()) m_schema = schema;
    const auto info = m_schema.find(type);
    if (info == m_schema.end() || info->second.attributes.size() > 64) {
        m_usable = false;
        return;
    }
    if (m_types.empty() || m_types.back() != type) m_types.push_back(type);
    TUnit entry;
    entry.type = static_cast<uint32_t>(m_types.size() - 1);
    entry.stream = m_text.Add(stream);
    if (const auto key = UnitKeyText(info->second.attributes, unit)) {
        entry.keyed = true;
        entry.key = m_text.Add(*key);
    }
    CUnitDigest digest;
    size_t index = 0;
    for (const auto& [name, attribute] : info->second.attributes) {
        const auto value = unit.m_attributes.find(name);
        if (value != unit.m_attributes.end()) {
            entry.held |= uint64_t{1} << index;
            digest.Add(index, DigestOf(value->second, attribute.type == EType::String ||
                                                          attribute.type == EType::MultiString));
        }
        ++index;
    }
    entry.digest = digest.Final();
    m_units.push_back(entry);
}

} // namespace bcp
