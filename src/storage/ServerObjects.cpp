#include "storage/ServerObjects.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Files.h"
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
                               std::function<std::u16string(const std::u16string& key)> usualDn, bool spill)
    : m_usualDn(std::move(usualDn)), m_spillTried(!spill)
{
    m_names.reserve(attributes.size());
    for (const auto& [name, info] : attributes) {
        m_names.push_back(name);
        m_texts.push_back(info.type == EType::String || info.type == EType::MultiString);
    }
}

CServerObjects::~CServerObjects()
{
    if (m_spill) std::fclose(m_spill);
}

CServerObjects::CServerObjects(CServerObjects&& other) noexcept
    : m_names(std::move(other.m_names)), m_texts(std::move(other.m_texts)), m_usualDn(std::move(other.m_usualDn)),
      m_objects(std::move(other.m_objects)), m_all(std::move(other.m_all)), m_spill(other.m_spill),
      m_spillTried(other.m_spillTried), m_spillAt(other.m_spillAt), m_spillWrote(other.m_spillWrote), m_digests(std::move(other.m_digests)), m_text(std::move(other.m_text)),
      m_dnHashes(std::move(other.m_dnHashes)), m_keyHashes(std::move(other.m_keyHashes)),
      m_byDn(std::move(other.m_byDn)), m_byKey(std::move(other.m_byKey))
{
    other.m_spill = nullptr;
}

namespace {

[[noreturn]] void ThrowSpill()
{
    throw std::runtime_error("the server objects' digests cannot be written to or read from their temporary file");
}

} // namespace

bool CServerObjects::SpillSeek(uint64_t offset, bool write) const
{
    // Between a write and a read the stream must be positioned anew.
    if (offset == m_spillAt && write == m_spillWrote && write) return true;
    if (!platform::SeekFile(m_spill, offset)) return false;
    m_spillAt = offset;
    m_spillWrote = write;
    return true;
}

std::vector<TAttributeDigest> CServerObjects::Digests(uint32_t object) const
{
    std::vector<TAttributeDigest> digests(m_names.size());
    const size_t first = static_cast<size_t>(object) * m_names.size();
    if (!m_spill) {
        for (size_t i = 0; i < digests.size(); ++i) digests[i] = m_digests[first + i];
        return digests;
    }
    if (digests.empty()) return digests;
    if (!SpillSeek(first * sizeof(TAttributeDigest), false) ||
        std::fread(digests.data(), sizeof(TAttributeDigest), digests.size(), m_spill) != digests.size())
        ThrowSpill();
    m_spillAt += digests.size() * sizeof(TAttributeDigest);
    return digests;
}

void CServerObjects::SetDigests(uint32_t object, const std::vector<TAttributeDigest>& digests)
{
    CUnitDigest all;
    for (size_t i = 0; i < digests.size(); ++i) all.Add(i, digests[i]);
    if (object == m_all.size()) m_all.push_back(all.Final());
    else m_all[object] = all.Final();
    if (!m_spillTried) {
        m_spillTried = true;
        m_spill = platform::OpenTemporaryFile();
    }
    const size_t first = static_cast<size_t>(object) * m_names.size();
    if (!m_spill) {
        for (size_t i = 0; i < digests.size(); ++i) {
            if (first + i == m_digests.size()) m_digests.push_back(digests[i]);
            else m_digests[first + i] = digests[i];
        }
        return;
    }
    if (digests.empty()) return;
    if (!SpillSeek(first * sizeof(TAttributeDigest), true) ||
        std::fwrite(digests.data(), sizeof(TAttributeDigest), digests.size(), m_spill) != digests.size())
        ThrowSpill();
    m_spillAt += digests.size() * sizeof(TAttributeDigest);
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
    m_dnHashes.push_back(TextHash(dn, true));
    m_keyHashes.push_back(key ? TextHash(*key) : 0);
    m_byDn.Insert(number, m_dnHashes[number], m_dnHashes);
    if (key) m_byKey.Insert(number, m_keyHashes[number], m_keyHashes);
    return number;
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
    std::vector<TAttributeDigest> digests(m_names.size());
    for (size_t i = 0; i < m_names.size(); ++i) digests[i] = DigestOf(valueOf(m_names[i]), m_texts[i]);
    SetDigests(number, digests);
}

bool CServerObjects::Holds(const std::u16string& dn) const { return Find(dn) != kNone; }

bool CServerObjects::KeyAt(const std::u16string& dn, std::optional<std::u16string>& key) const
{
    const uint32_t number = Find(dn);
    if (number == kNone) return false;
    key = KeyOf(m_objects[number]);
    return true;
}

std::vector<uint32_t> CServerObjects::HoldersOf(const std::u16string& key) const
{
    std::vector<uint32_t> numbers;
    m_byKey.Find(TextHash(key), m_keyHashes, [&](uint32_t number) {
        const TObject& object = m_objects[number];
        if (object.keyed && m_text.Equals(object.key, key)) numbers.push_back(number);
    });
    std::sort(numbers.begin(), numbers.end());
    // An object whose key changed when it was read again is filed under
    // both keys' hashes; a number found twice is one object.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

std::vector<std::u16string> CServerObjects::Holding(const std::u16string& key) const
{
    const std::vector<uint32_t> numbers = HoldersOf(key);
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
    const std::vector<TAttributeDigest> digests = number == kNone ? std::vector<TAttributeDigest>() : Digests(number);
    std::vector<std::u16string> out;
    for (size_t i = 0; i < m_names.size(); ++i) {
        const auto value = unit.m_attributes.find(m_names[i]);
        if (value == unit.m_attributes.end()) continue;
        if (number == kNone || DigestOf(value->second, m_texts[i]) != digests[i]) out.push_back(m_names[i]);
    }
    return out;
}

bool CServerObjects::Matches(const std::u16string& dn, uint64_t held, const TAttributeDigest& digest) const
{
    const uint32_t number = Find(dn);
    if (number == kNone || m_names.size() > 64) return false;
    // A unit that holds every attribute compares with the object's digest
    // of all of them; another one with those it holds.
    const uint64_t all = m_names.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << m_names.size()) - 1;
    if (held == all) return m_all[number] == digest;
    const std::vector<TAttributeDigest> digests = Digests(number);
    CUnitDigest unit;
    for (size_t i = 0; i < m_names.size(); ++i)
        if (held & (uint64_t{1} << i)) unit.Add(i, digests[i]);
    return unit.Final() == digest;
}

void CServerObjects::Written(const std::u16string& dn, const CUnit& unit)
{
    uint32_t number = Find(dn);
    std::vector<TAttributeDigest> digests;
    if (number == kNone) {
        // A created object holds no other attribute than those written.
        number = Add(dn, std::nullopt);
        digests.assign(m_names.size(), DigestOf(attr_value()));
    } else {
        digests = Digests(number);
    }
    for (size_t i = 0; i < m_names.size(); ++i) {
        const auto value = unit.m_attributes.find(m_names[i]);
        if (value != unit.m_attributes.end()) digests[i] = DigestOf(value->second, m_texts[i]);
    }
    SetDigests(number, digests);
}

} // namespace bcp
