#pragma once
// Search requests, filters built from attribute/value pairs, and the
// escaping of filter values.

#include <cstdint>
#include <map>
#include <string>

#include "support/Guid.h"

namespace LdapHelper {

constexpr uint32_t SCOPE_BASE = 0;
constexpr uint32_t SCOPE_ONELEVEL = 1;
constexpr uint32_t SCOPE_SUBTREE = 2;

// Attribute name to filter value (already escaped where needed).
using filter_map = std::map<std::u16string, std::u16string>;

// "(objectClass=*)" for no pairs, "(a=v)" for one, "(&(a=v)(b=w))" for more.
std::u16string make_filter(const filter_map& filter);

struct search_request {
    // base: null or empty searches under the session's root DN; "*" is the
    // root entry (the entry with the empty DN).
    search_request(const char16_t* base, uint32_t scope, const std::u16string& filter);
    search_request(const char16_t* base, uint32_t scope, const filter_map& filter);

    std::u16string base;
    uint32_t scope = SCOPE_BASE;  // 0 base, 1 one level, 2 subtree; others sent as 0
    std::u16string filter;
};

// The value, with the filter's special characters escaped as \XX when
// escape is set; null gives an empty text.
std::u16string filter_value(const char16_t* value, bool escape);

// Every byte of the GUID as \XX, for a filter on a GUID-valued attribute.
std::u16string escape_guid(const torva::GUID& guid);

} // namespace LdapHelper
