#pragma once
// A short digest of all values of one attribute, so that a restore can tell
// whether a server object already holds a unit's values without keeping the
// server's values.

#include <array>
#include <cstdint>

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

} // namespace bcp
