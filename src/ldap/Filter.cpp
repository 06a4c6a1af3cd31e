// Search requests, filters from attribute/value pairs and value escaping.

#include "ldap/Search.h"

#include "support/Format.h"

namespace LdapHelper {

// Builds the text parts of a search request: the filter, the base and escaped values. make_filter
// puts names and values in exactly as given, so special characters must already have gone through
// filter_value. One pair gives "(a=b)", several give "(&(a=b)(c=d))", and an empty map matches
// every entry that has an objectClass.
std::u16string make_filter(const filter_map& filter)
{
    if (filter.empty()) return u"(objectClass=*)";
    std::u16string terms;
    for (const auto& [name, value] : filter) terms += u"(" + name + u"=" + value + u")";
    return filter.size() == 1 ? terms : u"(&" + terms + u")";
}

search_request::search_request(const char16_t* base_dn, uint32_t search_scope, const std::u16string& search_filter)
    : base(base_dn ? base_dn : u""), scope(search_scope), filter(search_filter)
{
}

search_request::search_request(const char16_t* base_dn, uint32_t search_scope, const filter_map& search_filter)
    : search_request(base_dn, search_scope, make_filter(search_filter))
{
}

std::u16string filter_value(const char16_t* value, bool escape)
{
    if (!value) return {};
    if (!escape) return value;
    std::u16string out;
    for (const char16_t* p = value; *p; ++p) {
        switch (*p) {
        case u'!': case u'&': case u'(': case u')': case u'*': case u'/':
        case u'<': case u'=': case u'>': case u'\\': case u'|': case u'~':
            // A "*" (0x2A) becomes "\2A". All the listed characters are ASCII, so two digits are
            // enough.
            out += torva::wformat(u"\\%02X", static_cast<unsigned>(*p));
            break;
        default:
            out += *p;
        }
    }
    return out;
}

std::u16string escape_guid(const torva::GUID& guid)
{
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out;
    // Every byte is escaped, printable or not: 0x4F becomes "\4F", in the order bytes() gives.
    for (uint8_t b : guid.bytes()) {
        out += u'\\';
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

} // namespace LdapHelper
