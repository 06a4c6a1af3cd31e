/*
 * Keeps one row of attribute digests per object number, and two sorted orders, by key and by
 * folded DN, whose records carry that number. Recording stores the row and adds to the orders;
 * asking for a reader first marks the objects whose DN was recorded again. Comparisons then fetch
 * a row by number and never see the values. Written changes rows only, so the sorted orders go on
 * giving what was recorded, and once it has added a created object nothing more can be recorded.
 */
#include "storage/ServerObjects.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/Files.h"
#include "support/Ascii.h"

namespace bcp {

std::u16string FoldDn(const std::u16string& dn)
{
    return torva::ascii_lowered(dn);
}

// An escaped comma does not end the first component: CN=a\,b,DC=x gives DC=x. In the hex form \2C
// the 2 is skipped and the C is no comma, so that works too.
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

namespace {

// number, all, at the key's usual DN
constexpr size_t kKeyPayload = 4 + sizeof(TAttributeDigest) + 1;
// number, keyed, key length, all, at the key's usual DN
constexpr size_t kDnPayload = 4 + 1 + 4 + sizeof(TAttributeDigest) + 1;
// Each sorted order holds this much in memory before it goes to its file.
constexpr size_t kSortBudget = size_t(256) << 10;

// Once the file is open, a failed read or write ends the work instead of falling back to memory,
// because earlier rows exist only in the file.
[[noreturn]] void ThrowSpill()
{
    throw std::runtime_error("the server objects' digests cannot be written to or read from their temporary file");
}

// Payload fields are packed, some at odd offsets such as 5, so the number is copied out rather
// than read through a cast pointer.
uint32_t Get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

// The order in which attributes are walked here fixes the index i shared by m_names, m_texts, the
// digest rows and the bits of held. Without spill the sorts get an unlimited budget, and
// m_spillTried starts true so that SetDigests opens no file.
CServerObjects::CServerObjects(const TAttributes& attributes,
                               std::function<std::u16string(const std::u16string& key)> usualDn, bool spill)
    : m_usualDn(std::move(usualDn)), m_byKey(kKeyPayload, spill ? kSortBudget : SIZE_MAX), m_byDn(kDnPayload, spill ? kSortBudget : SIZE_MAX),
      m_spillTried(!spill)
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
      m_size(other.m_size),
      m_recorded(other.m_recorded), m_gone(std::move(other.m_gone)), m_written(std::move(other.m_written)),
      m_settled(other.m_settled), m_byKey(std::move(other.m_byKey)), m_byDn(std::move(other.m_byDn)),
      m_spill(other.m_spill), m_spillTried(other.m_spillTried), m_spillAt(other.m_spillAt),
      m_spillWrote(other.m_spillWrote), m_digests(std::move(other.m_digests))
{
    // The file handle is a plain pointer; left in place, both destructors would close it.
    other.m_spill = nullptr;
}

// Only a write that starts where the last write ended skips the seek; every read seeks. This holds
// as long as callers advance m_spillAt by what they transferred.
bool CServerObjects::SpillSeek(uint64_t offset, bool write) const
{
    // Between a write and a read the stream must be positioned anew.
    if (offset == m_spillAt && write == m_spillWrote && write) return true;
    if (!platform::SeekFile(m_spill, offset)) return false;
    m_spillAt = offset;
    m_spillWrote = write;
    return true;
}

// A row is one digest per attribute plus the digest of all. With 2 attributes a row has 3, so
// object 5 starts at digest 15. A number beyond the stored rows throws, in memory through at() and
// in the file through the short read.
std::vector<TAttributeDigest> CServerObjects::Digests(uint32_t object) const
{
    const size_t per = m_names.size() + 1;
    std::vector<TAttributeDigest> digests(per);
    const size_t first = static_cast<size_t>(object) * per;
    if (!m_spill) {
        for (size_t i = 0; i < per; ++i) digests[i] = m_digests.at(first + i);
        return digests;
    }
    if (!SpillSeek(first * sizeof(TAttributeDigest), false) ||
        std::fread(digests.data(), sizeof(TAttributeDigest), per, m_spill) != per)
        ThrowSpill();
    m_spillAt += per * sizeof(TAttributeDigest);
    return digests;
}

// The file is opened at the first row and tried only once: if that fails, all rows stay in memory,
// and a later success would split them between two places. digests must hold a full row, the
// digest of all included, since that many are written whatever its size.
void CServerObjects::SetDigests(uint32_t object, const std::vector<TAttributeDigest>& digests)
{
    if (!m_spillTried) {
        m_spillTried = true;
        m_spill = platform::OpenTemporaryFile();
    }
    const size_t per = m_names.size() + 1;
    const size_t first = static_cast<size_t>(object) * per;
    if (!m_spill) {
        if (m_digests.size() < first + per) m_digests.resize(first + per);
        std::copy(digests.begin(), digests.end(), m_digests.begin() + static_cast<std::ptrdiff_t>(first));
        return;
    }
    if (!SpillSeek(first * sizeof(TAttributeDigest), true) ||
        std::fwrite(digests.data(), sizeof(TAttributeDigest), per, m_spill) != per)
        ThrowSpill();
    m_spillAt += per * sizeof(TAttributeDigest);
}

namespace {

// The attributes' digests with the digest of all of them after them.
std::vector<TAttributeDigest> WithAll(std::vector<TAttributeDigest> digests)
{
    // Each digest is added with its schema index. Matches rebuilds a partial digest the same way,
    // so the two must stay alike.
    CUnitDigest all;
    for (size_t i = 0; i < digests.size(); ++i) all.Add(i, digests[i]);
    digests.push_back(all.Final());
    return digests;
}

} // namespace

void CServerObjects::Record(const std::u16string& dn, const std::optional<std::u16string>& key,
                            const TValueOf& valueOf)
{
    Record(Prepare(dn, key, valueOf));
}

CServerObjects::TPrepared CServerObjects::Prepare(std::u16string dn, std::optional<std::u16string> key,
                                                  const TValueOf& valueOf) const
{
    std::vector<TAttributeDigest> digests(m_names.size());
    for (size_t i = 0; i < m_names.size(); ++i) digests[i] = DigestOf(valueOf(m_names[i]), m_texts[i]);
    return TPrepared{std::move(dn), std::move(key), WithAll(std::move(digests))};
}

void CServerObjects::Record(TPrepared object)
{
    // Numbers from m_recorded on belong to created objects, and m_written is indexed by the
    // distance from it; another recorded object would shift that base.
    if (m_recorded != m_size) throw std::logic_error("server objects: recorded after an object was created");
    // Keeps kNone from ever being given to a recorded object.
    if (m_size >= kNone - 1) throw std::length_error("server objects: too many objects");
    const std::u16string& dn = object.dn;
    const std::optional<std::u16string>& key = object.key;
    const std::vector<TAttributeDigest>& digests = object.digests;
    const auto number = static_cast<uint32_t>(m_size);
    SetDigests(number, digests);
    const TAttributeDigest& all = digests.back();
    uint8_t payload[kDnPayload];
    // An object at the DN its key gives it is kept without its DN.
    const bool usual = key && m_usualDn && m_usualDn(*key) == dn;
    std::memcpy(payload, &number, 4);
    std::memcpy(payload + 4, all.data(), all.size());
    payload[4 + all.size()] = usual ? 1 : 0;
    // At the usual DN an empty text is stored, and the readers build the DN again from the key.
    // The comparison is exact, so a DN that differs only in case is kept as the server spelt it.
    const std::u16string_view kept = usual ? std::u16string_view() : std::u16string_view(dn);
    if (key) m_byKey.Add(*key, kept, payload);
    // An empty key also has length 0, so a separate byte tells it from no key.
    const uint8_t keyed = key ? 1 : 0;
    const auto keyLength = static_cast<uint32_t>(key ? key->size() : 0);
    std::memcpy(payload, &number, 4);
    payload[4] = keyed;
    std::memcpy(payload + 5, &keyLength, 4);
    std::memcpy(payload + 9, all.data(), all.size());
    payload[9 + all.size()] = usual ? 1 : 0;
    // Key and DN share one text, split again at keyLength: for key abc the DN starts at character
    // 3. Without a key the text is the DN alone.
    m_byDn.Add(FoldDn(dn), key ? *key + std::u16string(kept) : dn, payload);
    ++m_size;
    ++m_recorded;
    m_gone.push_back(false);
    m_settled = false;
}

// Equal folded DNs are neighbours in DN order, so comparing each record with the one before is
// enough: if objects 0 and 3 share a DN, reading 3 marks 0 as gone.
void CServerObjects::Settle()
{
    if (m_settled) return;
    m_settled = true;
    // Readings of one DN come together, the latest last.
    CSpillSort::CReader reader = m_byDn.Read();
    std::u16string folded;
    uint32_t last = kNone;
    for (CSpillSort::TRecord record; reader.Next(record);) {
        const uint32_t number = Get32(record.payload.data());
        // The first record has no predecessor; without the kNone test an empty DN would equal the
        // initial folded and index m_gone out of range.
        if (last != kNone && record.key == folded) m_gone[last] = true;
        folded = std::move(record.key);
        last = number;
    }
}

// The reader keeps a plain pointer for m_gone and m_usualDn, so the CServerObjects must outlive it
// and not be moved while it is in use.
CServerObjects::CReader::CReader(const CServerObjects* objects, CSpillSort::CReader reader, bool byDn)
    : m_objects(objects), m_reader(std::move(reader)), m_byDn(byDn)
{
}

// Sets every field of out on success, so a caller can pass the same TObject again. The offsets
// must match the payloads that Record packs.
bool CServerObjects::CReader::Next(TObject& out)
{
    while (m_reader.Next(m_record)) {
        const uint8_t* p = m_record.payload.data();
        const uint32_t number = Get32(p);
        if (m_objects->m_gone[number]) continue;
        out.number = number;
        if (m_byDn) {
            const uint32_t keyLength = Get32(p + 5);
            if (p[4]) out.key = m_record.text.substr(0, keyLength);
            else out.key.reset();
            out.dn.assign(m_record.text, keyLength, std::u16string::npos);
            std::memcpy(out.all.data(), p + 9, out.all.size());
            out.usual = p[9 + out.all.size()] != 0;
            if (out.usual) out.dn = m_objects->m_usualDn(*out.key);
        } else {
            out.key = m_record.key;
            std::memcpy(out.all.data(), p + 4, out.all.size());
            out.usual = p[4 + out.all.size()] != 0;
            out.dn = out.usual ? m_objects->m_usualDn(m_record.key) : m_record.text;
        }
        return true;
    }
    return false;
}

CServerObjects::CReader CServerObjects::ByKey()
{
    // Needed for key order as well: an object read again with another key, or none, must vanish
    // from under its old key, and only the DN order shows that.
    Settle();
    return CReader(this, m_byKey.Read(), false);
}

CServerObjects::CReader CServerObjects::ByDn()
{
    Settle();
    return CReader(this, m_byDn.Read(), true);
}

// Recorded numbers count unless marked gone, which is known only after Settle. Later ones look in
// m_written: with 10 recorded, number 12 is bit 2.
bool CServerObjects::Holds(uint32_t number) const
{
    if (number == kNone || number >= m_size) return false;
    if (number < m_recorded) return !m_gone[number];
    return m_written[number - m_recorded];
}

std::vector<std::u16string> CServerObjects::Differing(uint32_t number, const CUnit& unit) const
{
    const bool held = Holds(number);
    const std::vector<TAttributeDigest> digests = held ? Digests(number) : std::vector<TAttributeDigest>();
    std::vector<std::u16string> out;
    for (size_t i = 0; i < m_names.size(); ++i) {
        const auto value = unit.m_attributes.find(m_names[i]);
        if (value == unit.m_attributes.end()) continue;
        // For an object not held digests is empty, so the test of held must come first.
        if (!held || DigestOf(value->second, m_texts[i]) != digests[i]) out.push_back(m_names[i]);
    }
    return out;
}

bool CServerObjects::Matches(uint32_t number, uint64_t held, const TAttributeDigest& digest) const
{
    if (!Holds(number) || m_names.size() > 64) return false;
    const std::vector<TAttributeDigest> digests = Digests(number);
    // A unit that holds every attribute compares with the object's digest
    // of all of them; another one with those it holds.
    const uint64_t all = m_names.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << m_names.size()) - 1;
    // With 3 attributes all is 7. A unit with held 5 instead gets a digest built from attributes 0
    // and 2 under their own indexes. A count of 64 is handled apart because shifting a 64-bit
    // value by 64 is undefined.
    if (held == all) return digests.back() == digest;
    CUnitDigest unit;
    for (size_t i = 0; i < m_names.size(); ++i)
        if (held & (uint64_t{1} << i)) unit.Add(i, digests[i]);
    return unit.Final() == digest;
}

void CServerObjects::Written(uint32_t number, const CUnit& unit)
{
    if (number == kNone) throw std::logic_error("server objects: a write to no object");
    std::vector<TAttributeDigest> digests;
    if (Holds(number)) {
        digests = Digests(number);
        // Drops the old digest of all; WithAll appends a new one below, and the row would
        // otherwise be one too long.
        digests.pop_back();
    } else {
        // A created object holds no other attribute than those written.
        digests.assign(m_names.size(), DigestOf(attr_value()));
        // Numbers may be written out of order: with 10 recorded, writing 12 first makes the size
        // 13 and leaves 10 and 11 unwritten, so Holds stays false for them and their rows are not
        // read.
        if (number >= m_size) m_size = static_cast<size_t>(number) + 1;
        if (number >= m_recorded) {
            if (m_written.size() < m_size - m_recorded) m_written.resize(m_size - m_recorded, false);
            m_written[number - m_recorded] = true;
        }
    }
    for (size_t i = 0; i < m_names.size(); ++i) {
        const auto value = unit.m_attributes.find(m_names[i]);
        if (value != unit.m_attributes.end()) digests[i] = DigestOf(value->second, m_texts[i]);
    }
    SetDigests(number, WithAll(std::move(digests)));
}

} // namespace bcp
