#pragma once
// Units as LDIF content records: the attribute values as a directory server
// holds them, text where LDIF allows it and base64 everywhere else.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/Backup.h"
#include "model/Schema.h"

namespace bcp {

// Appends "name: value" when value may stand as it is (binary false and a
// safe string: ASCII without NUL, CR or LF, not beginning with whitespace
// (space, TAB, LF, VT, FF, CR), a colon or "<", not ending with whitespace),
// else "name:: <base64>"; lines longer than 76 characters are folded.
void AppendLdifLine(std::string& out, std::string_view name, std::string_view value, bool binary);

// One record: dn, objectClass (the unit's type), then every attribute of
// attributes that the unit holds, in the table's order, one line per value.
// SID, GUID and Blob values are always base64.
std::string LdifRecord(const std::u16string& dn, const CUnit& unit, const TAttributes& attributes);

} // namespace bcp
