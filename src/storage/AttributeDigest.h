#pragma once
// A short digest of all values of one attribute, so that a restore can tell
// whether a server object already holds a unit's values without keeping the
// server's values.

#include <array>
#include <cstdint>
#include <memory>

#include "ldap/AttrValue.h"

namespace bcp {

// 128 bits of SHA-256.
using TAttributeDigest = std::array<uint8_t, 16>;

// The digest of the attribute's values taken as a multiset of byte strings:
// the order of the values does not count (a server does not keep it), their
// number and every byte do. An absent attribute and one with no value have
// the digest of the empty multiset.
// With text, each value counts without one terminating zero byte: a server
// may keep the terminator of a text or not, and the text is the same; a text
// that is empty then is no value, as a backup file holds it.
TAttributeDigest DigestOf(const LdapHelper::attr_value& value, bool text = false);

// The digest of the values one object holds of some attributes of its type,
// made from their attribute digests in schema order: a unit and a server
// object compare alike through it when they hold the same values of the
// attributes the unit holds.
class CUnitDigest {
public:
    CUnitDigest();
    ~CUnitDigest();
    CUnitDigest(const CUnitDigest&) = delete;
    CUnitDigest& operator=(const CUnitDigest&) = delete;

    // The digest of the index-th schema attribute; indexes rise.
    void Add(size_t index, const TAttributeDigest& digest);
    TAttributeDigest Final();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace bcp
