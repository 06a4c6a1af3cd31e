#pragma once
// object: one directory entry with the values read from the server and the
// changes not yet written; commit() writes them in one request.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ldap/AttrValue.h"

namespace LdapHelper {

class CSecurityDesc;
struct session;

// Security-information flags of the security-descriptor flags control.
constexpr uint32_t OWNER_SECURITY_INFORMATION = 0x1;
constexpr uint32_t GROUP_SECURITY_INFORMATION = 0x2;
constexpr uint32_t DACL_SECURITY_INFORMATION = 0x4;
constexpr uint32_t SACL_SECURITY_INFORMATION = 0x8;

struct object {
    virtual ~object() = default;
    // The session the object came from; it must outlive the object.
    virtual session* get_session() = 0;
    // The pending value, else the read value (whose name the server spelt,
    // matched without regard to case), else an empty value.
    virtual attr_value get_values(const char16_t* name) = 0;
    // The read value of the name, moved out of the object: a second call
    // gives an empty value. For an object that is read once, field by field.
    virtual attr_value take_values(const char16_t* name) { return get_values(name); }
    // Records a change for the next commit; a null name does nothing.
    virtual void set_values(const char16_t* name, const attr_value& value) = 0;
    // Records the removal of the attribute (a value with no blocks).
    virtual void remove_attribute(const char16_t* name) = 0;
    // Sends every pending change in one add (new object) or modify request.
    virtual void commit() = 0;
    // commit() in two halves, so that the caller can work while the server
    // does: begin sends the request, end waits for its answer and fails as
    // commit() would. No other request may go out on the session between.
    virtual void commit_begin() = 0;
    virtual void commit_end() = 0;
    // "objectClass" is pending: the next commit creates the entry.
    virtual bool is_new() = 0;
    // The name has neither a pending nor a read value.
    virtual bool is_absent(const char16_t* name) = 0;
    virtual bool is_modified() = 0;
    virtual std::u16string get_dn() = 0;
    // The entry's nTSecurityDescriptor.
    virtual CSecurityDesc get_sd() = 0;
    // Records a new descriptor; flags other than 0 make the next commit
    // write only those parts (security-descriptor flags control).
    virtual void set_sd(const CSecurityDesc& sd, uint32_t flags) = 0;
};

using object_ptr = std::shared_ptr<object>;
using object_list = std::vector<object_ptr>;
// Names of the attributes to return; empty asks for all.
using attribute_list = std::vector<std::u16string>;

} // namespace LdapHelper
