#pragma once
// The first RDN of a DN and what follows it, escapes kept as written.

#include <string>

namespace LdapHelper {

struct rdn_split {
    bool ok = false;          // the DN starts with a type=value component
    std::u16string type;      // attribute type of the first component
    std::u16string value;     // its value, escapes and quotes as written
    std::u16string parent;    // the rest after the separator; empty if none
};

rdn_split split_first_rdn(const std::u16string& dn);

} // namespace LdapHelper
