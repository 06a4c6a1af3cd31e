#pragma once
// LdapObject: read and pending values of one entry, committed over the
// session's connection handle.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ldap/Client.h"
#include "ldap/Controls.h"
#include "ldap/Object.h"

namespace LdapHelper {

class LdapSession;

// The commit trace's dump: 16 bytes a line in hex, then " | " and the
// bytes as characters ("." below 32).
std::u16string hex_dump(const std::vector<uint8_t>& bytes);

class LdapObject : public object {
public:
    LdapObject(ldap_handle* handle, LdapSession* session, std::u16string dn);

    session* get_session() override;
    attr_value get_values(const char16_t* name) override;
    attr_value take_values(const char16_t* name) override;
    void set_values(const char16_t* name, const attr_value& value) override;
    void remove_attribute(const char16_t* name) override;
    void commit() override;
    void commit_begin() override;
    void commit_end() override;
    bool is_new() override;
    bool is_absent(const char16_t* name) override;
    bool is_modified() override;
    std::u16string get_dn() override;
    CSecurityDesc get_sd() override;
    void set_sd(const CSecurityDesc& sd, uint32_t flags) override;

    // A value the server returned (or one just committed). A read name that
    // differs only in case is replaced: it is the same attribute.
    void store_read_value(const char16_t* name, const attr_value& value);
    // The same, taking over name and value without a copy.
    void adopt_read_value(std::u16string&& name, attr_value&& value);

private:
    // Names the server returned are one attribute whatever their case.
    struct name_less {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const;
    };
    using read_map = std::map<std::u16string, attr_value, name_less>;
    using value_map = std::map<std::u16string, attr_value, std::less<>>;

    ldap_handle* m_handle;
    LdapSession* m_session;
    std::u16string m_dn;
    read_map m_read;
    value_map m_pending;
    std::recursive_mutex m_lock;
    request_control m_control;
    // The request commit_begin sent and commit_end has not waited for.
    int m_msgid = -1;
    bool m_sent_new = false;
};

} // namespace LdapHelper
