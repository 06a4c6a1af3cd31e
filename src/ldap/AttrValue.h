#pragma once
// The client library's null-terminated value arrays as attr_value.

#include "support/AttrValue.h"

struct berval;

namespace LdapHelper {

// The server's null-terminated array of values for one attribute: no value
// for a null or empty array, one value, or the values packed.
attr_value attr_value_of(berval** values);

} // namespace LdapHelper
