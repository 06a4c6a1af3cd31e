/*
 * Reduces attribute values to 16-byte digests that can be compared instead of the values. DigestOf
 * brings the values into one canonical form and hashes them; CUnitDigest then hashes those digests
 * together with their attribute indexes. Both keep the first half of a SHA-256 result.
 */
#include "storage/AttributeDigest.h"

#include <algorithm>
#include <span>
#include <vector>

#include "platform/Sha256.h"

namespace bcp {

namespace {

// The length goes in as eight bytes, lowest first, whatever the machine: 258 gives 02 01 and six
// zeros.
void HashLength(platform::CSha256& hash, uint64_t length)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
    hash.Update(bytes);
}

} // namespace

TAttributeDigest DigestOf(const LdapHelper::attr_value& value, bool text)
{
    std::vector<std::span<const uint8_t>> values = value.value_spans();
    if (text) {
        for (auto& v : values)
            if (!v.empty() && v.back() == 0) v = v.first(v.size() - 1);
        // Done after the terminators are cut, so a value of one zero byte goes too and is not in
        // the count hashed below.
        std::erase_if(values, [](std::span<const uint8_t> v) { return v.empty(); });
    }
    // A canonical order makes equal multisets hash alike.
    std::sort(values.begin(), values.end(), [](std::span<const uint8_t> a, std::span<const uint8_t> b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    });
    platform::CSha256 hash;
    // Counts and lengths keep the boundaries: {"ab"} and {"a", "b"} differ.
    HashLength(hash, values.size());
    for (const auto& v : values) {
        HashLength(hash, v.size());
        hash.Update(v);
    }
    const auto full = hash.Final();
    TAttributeDigest digest{};
    std::copy_n(full.begin(), digest.size(), digest.begin());
    return digest;
}

struct CUnitDigest::State {
    platform::CSha256 hash;
};

CUnitDigest::CUnitDigest() : m_state(std::make_unique<State>()) {}

CUnitDigest::~CUnitDigest() = default;

void CUnitDigest::Add(size_t index, const TAttributeDigest& digest)
{
    // The index ties a digest to its attribute: the same values under another attribute give
    // another result.
    HashLength(m_state->hash, index);
    m_state->hash.Update(digest);
}

TAttributeDigest CUnitDigest::Final()
{
    const auto full = m_state->hash.Final();
    TAttributeDigest digest{};
    std::copy_n(full.begin(), digest.size(), digest.begin());
    return digest;
}

} // namespace bcp
