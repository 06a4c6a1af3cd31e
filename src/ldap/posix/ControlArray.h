#pragma once
// A null-terminated LDAPControl* array over request controls that outlive it.

#include <ldap.h>

#include <vector>

#include "ldap/Client.h"

namespace LdapHelper {

class control_array {
public:
    // Empty controls are left out.
    explicit control_array(const control_list& controls);
    control_array(const control_array&) = delete;
    control_array& operator=(const control_array&) = delete;

    LDAPControl** get() { return m_pointers.size() > 1 ? m_pointers.data() : nullptr; }

private:
    std::vector<LDAPControl> m_controls;
    std::vector<LDAPControl*> m_pointers;
};

} // namespace LdapHelper
