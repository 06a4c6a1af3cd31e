/*
 * Finds the objects that a restore could not write back exactly or tell apart by key. Examine
 * judges one unit on its own and changes no member. Record then takes the results one after the
 * other, sends the faults through Fault to the sink and matches the key's digest with those
 * already seen. Keys held more than once gather in m_shared until ReportSharedKeys, called after
 * the last unit, names their holders. Fault also counts the object in m_inexact.
 */
#include "storage/BackupUnitCheck.h"

#include <algorithm>
#include <cstring>

#include "platform/Sha256.h"
#include "support/Strings.h"

#include "model/BackupHelper.h"
#include "storage/BackupFormat.h"

namespace bcp {

namespace {

// The text a restore identifies an object by: the key's text form (a list's
// first string).
std::u16string KeyText(EType type, const attr_value& value)
{
    if (type == EType::MultiString) {
        const auto strings = value.as_strings();
        return strings.empty() ? std::u16string() : strings.front();
    }
    std::u16string text;
    if (!ValueToText(type, value, text)) text = StringValueToText(value);
    return text;
}

// The bytes of a value as a restore writes it from the file: texts without
// a terminating zero byte, the strings of a list packed.
size_t RestoredBytes(EType type, const attr_value& value)
{
    if (type != EType::String && type != EType::MultiString) return value.data().size();
    size_t bytes = 0;
    // Each string of a list costs 4 bytes on top of its text. A list of "ab" with a terminator and
    // "c" without one takes (4 + 3 - 1) + (4 + 1) = 11 bytes.
    for (const auto& v : value.value_spans())
        bytes += (type == EType::MultiString ? 4 : 0) + v.size() - (!v.empty() && v.back() == 0 ? 1 : 0);
    return bytes;
}

} // namespace

std::u16string FaultText(const TUnitFault& fault)
{
    return fault.type + u" " + fault.dn + u": " + fault.attribute + u": " + fault.why;
}

size_t CBackupUnitCheck::TDigestHash::operator()(const TDigest& d) const
{
    // The digest is already a hash, so its first bytes serve as the bucket hash as they are.
    size_t h = 0;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
}

CBackupUnitCheck::CBackupUnitCheck(const TSchema& schema, TFaultSink sink) : m_sink(std::move(sink))
{
    for (const auto& [type, info] : schema) {
        m_attributes.emplace(type, info.attributes);
        TKeyInfo key;
        // A type without a primary key gets no entry in m_keys, and Examine then leaves its units
        // unkeyed.
        if (FindPrimaryKey(info.attributes, key.name, key.type)) m_keys.emplace(type, key);
    }
}

CBackupUnitCheck::TDigest CBackupUnitCheck::DigestOf(const std::u16string& first, const std::u16string& second)
{
    platform::CSha256 hash;
    // The length first keeps the two texts apart: ("ab", "c") is not ("a", "bc").
    const uint64_t length = first.size();
    hash.Update({reinterpret_cast<const uint8_t*>(&length), sizeof length});
    hash.Update({reinterpret_cast<const uint8_t*>(first.data()), first.size() * sizeof(char16_t)});
    hash.Update({reinterpret_cast<const uint8_t*>(second.data()), second.size() * sizeof(char16_t)});
    TDigest digest{};
    const auto full = hash.Final();
    // Only as many leading bytes of the SHA-256 as a digest holds are kept, which makes the
    // entries of the sets smaller.
    std::copy_n(full.begin(), digest.size(), digest.begin());
    return digest;
}

void CBackupUnitCheck::Fault(const std::u16string& type, const std::u16string& dn, const std::u16string& attribute,
                             const std::u16string& why)
{
    // Record builds the digest of a DN in the same way, so an object with two faults and a shared
    // key still counts once.
    m_inexact.insert(DigestOf(std::u16string(), dn));
    if (m_sink) m_sink(TUnitFault{type, dn, attribute, why});
}

bool CBackupUnitCheck::Check(const CUnit& unit, const std::u16string& dn)
{
    return Record(unit.m_name, dn, Examine(unit, dn));
}

CBackupUnitCheck::TExamined CBackupUnitCheck::Examine(const CUnit& unit, const std::u16string& dn) const
{
    TExamined found;
    const auto attributes = m_attributes.find(unit.m_name);
    // A type the schema does not hold gives no faults and no key, so Record takes the unit as
    // exact.
    if (attributes == m_attributes.end()) return found;
    const auto fault = [&](const std::u16string& attribute, std::u16string why) {
        found.faults.push_back(TUnitFault{unit.m_name, dn, attribute, std::move(why)});
    };
    // A key whose text is not exact is reported as a fault but never recorded: its text cannot be
    // relied on to match another object's.
    bool keyExact = true;
    const auto key = m_keys.find(unit.m_name);
    for (const auto& [name, info] : attributes->second) {
        const auto value = unit.m_attributes.find(name);
        if (value == unit.m_attributes.end()) continue;
        std::u16string why = InexactTextForm(info.type, value->second);
        if (why.empty()) continue;
        fault(name, std::move(why));
        if (key != m_keys.end() && key->second.name == name) keyExact = false;
    }
    // A restore writes an object in one request, which a server takes only
    // up to a size.
    size_t total = 0, largestBytes = 0;
    std::u16string largest;
    for (const auto& [name, value] : unit.m_attributes) {
        const auto info = attributes->second.find(name);
        // An attribute the schema does not know is sized as a blob, by its raw data.
        const size_t bytes = RestoredBytes(info == attributes->second.end() ? EType::Blob : info->second.type, value);
        total += name.size() + bytes;
        if (bytes > largestBytes) largestBytes = bytes, largest = name;
    }
    // The limit is on the sum, but a fault names one attribute, so the largest value stands for
    // the object. Of two equally large values the first one met is named.
    if (total > backup_format::kMaxRequestBytes)
        fault(largest, u"the object's values take " + torva::itow(static_cast<int64_t>(total), 10) + u" bytes (this one " +
                           torva::itow(static_cast<int64_t>(largestBytes), 10) + u"), more than the " +
                           torva::itow(static_cast<int64_t>(backup_format::kMaxRequestBytes), 10) +
                           u" one request to a server may carry, so a restore could not write it");
    if (key == m_keys.end() || !keyExact) return found;

    const auto value = unit.m_attributes.find(key->second.name);
    std::u16string text =
        value == unit.m_attributes.end() ? std::u16string() : KeyText(key->second.type, value->second);
    // A missing key and a key with an empty text both end here, so below this point value refers
    // to an entry of the unit.
    if (text.empty()) {
        fault(key->second.name, u"the object has no key, so a restore could not tell where it belongs");
        return found;
    }
    found.keyed = true;
    // The type is part of the digest, so objects of two types may have the same key text without
    // clashing.
    found.keyDigest = DigestOf(unit.m_name, text);
    found.keyName = key->second.name;
    found.keyText = std::move(text);
    found.keyValue = value->second;
    return found;
}

bool CBackupUnitCheck::Record(const std::u16string& type, const std::u16string& dn, TExamined&& examined)
{
    for (const TUnitFault& fault : examined.faults) Fault(fault.type, fault.dn, fault.attribute, fault.why);
    const bool exact = examined.faults.empty();
    if (!examined.keyed) return exact;
    if (m_seen.Insert(examined.keyDigest)) return exact;
    // A later holder of a key already seen: named once every unit is read,
    // with the holders that only a lookup finds.
    const auto [shared, added] = m_sharedIndex.emplace(examined.keyDigest, m_shared.size());
    // The index was taken before the push, so it is the position of the entry added here. A third
    // holder finds added false and joins the same entry.
    if (added)
        m_shared.push_back({type, std::move(examined.keyName), std::move(examined.keyText),
                            std::move(examined.keyValue), {}});
    m_shared[shared->second].laterHolders.push_back(dn);
    m_inexact.insert(DigestOf(std::u16string(), dn));
    return false;
}

void CBackupUnitCheck::ReportSharedKeys(const THolderLookup& lookup)
{
    for (const TSharedKey& key : m_shared) {
        std::vector<std::u16string> holders;
        // With a lookup that finds the first holder A and the later B, both get a fault naming the
        // other. Without one, only B does.
        if (lookup) holders = lookup(key.type, key.attribute, key.value);
        // Without the lookup the first holder is only known to exist.
        const bool allKnown = !holders.empty();
        // A later holder the lookup did not return is still named, because the check itself has
        // seen it.
        for (const std::u16string& dn : key.laterHolders)
            if (std::find(holders.begin(), holders.end(), dn) == holders.end()) holders.push_back(dn);
        for (const std::u16string& dn : holders) {
            std::u16string others;
            for (const std::u16string& other : holders)
                if (other != dn) others += (others.empty() ? u"" : u"; ") + other;
            if (!allKnown) others += (others.empty() ? u"" : u"; ") + std::u16string(u"an object read before");
            Fault(key.type, dn, key.attribute,
                  u"the key " + key.text + u" is also the key of " + others + u", and a restore tells objects apart by "
                  u"their keys");
        }
    }
    // The index holds positions in m_shared, so the two must be cleared together.
    m_shared.clear();
    m_sharedIndex.clear();
}

} // namespace bcp
