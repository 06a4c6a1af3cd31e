#include "ldap/AttrValue.h"
// Last: on Windows its macros would change the names of the headers above.
#include "ldap/ClientLibrary.h"


namespace LdapHelper {

attr_value attr_value_of(berval** values)
{
    std::vector<std::span<const uint8_t>> spans;
    for (berval** v = values; v && *v; ++v)
        spans.emplace_back(reinterpret_cast<const uint8_t*>((*v)->bv_val), (*v)->bv_len);
    return attr_value(spans);
}

} // namespace LdapHelper
