#pragma once
// The client library below the layer, in the layer's terms: UTF-8 strings,
// byte values, seconds and the request controls of ldap/Controls.h. One
// implementation over libldap (posix/), one over the Windows LDAP API
// (windows/); search, paging, ranges, modify and error handling are written
// once over these calls.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ldap/Controls.h"

// The client libraries' handle, message and value types; both name them so.
struct ldap;
struct ldapmsg;
struct berval;

namespace LdapHelper {

using ldap_handle = ::ldap;
using ldap_message = ::ldapmsg;

struct msg_deleter {
    void operator()(ldap_message* m) const;
};
using message_ptr = std::unique_ptr<ldap_message, msg_deleter>;

// The request controls of one call; empty controls are left out.
using control_list = std::vector<const request_control*>;

namespace client {

// Sends a search; attributes is a null-terminated array of UTF-8 names (null:
// all). time_limit: the server's limit in seconds (0: none).
int search(ldap_handle* ld, const std::string& base, int scope, const std::string& filter, char** attributes,
           const control_list& controls, uint32_t time_limit, int& msgid);
// The same, waiting for the whole result within time_limit seconds.
int search_sync(ldap_handle* ld, const std::string& base, int scope, const std::string& filter, char** attributes,
                const control_list& controls, uint32_t time_limit, message_ptr& result);

// The next message of msgid (all: the whole result) within wait, or with
// no wait for ever. Returns the message's type, 0 when the wait ended first,
// -1 on a failure of the connection (last_result_code says which).
int result(ldap_handle* ld, int msgid, bool all, const std::chrono::microseconds* wait, message_ptr& message);
void abandon(ldap_handle* ld, int msgid);
// The result code of the handle's last failed call.
int last_result_code(ldap_handle* ld);

// The result code of a result message; with control_oid, value receives the
// value of the response control with that OID and found whether it came.
int parse_result(ldap_handle* ld, ldap_message* message, int& code, const char* control_oid = nullptr,
                 std::vector<uint8_t>* value = nullptr, bool* found = nullptr);

// What read_entries hands over: each entry's DN, then each of its
// attributes with its values (a null-terminated array, valid for the call).
struct entry_reader {
    virtual ~entry_reader() = default;
    virtual void entry(std::string_view dn) = 0;
    virtual void attribute(std::string_view name, berval** values) = 0;
};
// Every entry of the message, in order.
void read_entries(ldap_handle* ld, ldap_message* message, entry_reader& reader);
// The bytes of each value, appended to out.
void append_values(berval** values, std::vector<std::string>& out);

// One attribute of an add or modify: its name and every value.
struct modification {
    std::string type;
    std::vector<std::vector<uint8_t>> values;
};
// Sends an add (add) or a replace of each attribute named (no values:
// removed).
int add(ldap_handle* ld, const std::string& dn, const std::vector<modification>& mods, const control_list& controls,
        int& msgid);
int modify(ldap_handle* ld, const std::string& dn, const std::vector<modification>& mods,
           const control_list& controls, int& msgid);
int delete_entry(ldap_handle* ld, const std::string& dn, const control_list& controls);
// Renames dn to new_rdn (the old RDN deleted), moved below new_parent when
// not empty.
int rename(ldap_handle* ld, const std::string& dn, const std::string& new_rdn, const std::string& new_parent);
int unbind(ldap_handle* ld);

// Bounds connecting and every synchronous request of the handle.
int set_time_limits(ldap_handle* ld, uint32_t seconds);
// The bound set_time_limits gave the handle, if any.
std::optional<std::chrono::microseconds> request_time_limit(ldap_handle* ld);

// The client library's text for a result code.
std::string error_string(int code);

} // namespace client
} // namespace LdapHelper
