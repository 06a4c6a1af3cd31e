#pragma once
// session: one bound LDAP connection to a directory server. Created only by
// open_session; objects keep a plain pointer to it, so it must outlive them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ldap/Object.h"
#include "ldap/Search.h"
#include "ldap/ServerInfo.h"
#include "support/Guid.h"

namespace LdapHelper {

// Display name to schemaIDGUID.
using schema_guid_map = std::map<std::u16string, torva::GUID>;

// The entries of one search, handed out one at a time as they arrive.
struct search_cursor {
    virtual ~search_cursor() = default;
    // The next entry; empty when the search has no more. Raises the
    // layer's exceptions when the server fails the search.
    virtual object_ptr next() = 0;
};

struct session {
    virtual ~session() = default;
    // A new entry, not yet on the server: its first commit creates it.
    virtual object_ptr add_object(const char16_t* dn, const char16_t* objectClass) = 0;
    // One entry by DN (null: the root entry); empty when there is none.
    virtual object_ptr open_object(const char16_t* dn, const attribute_list& attributes) = 0;
    // An entry known to exist, with nothing read: its commit modifies it.
    virtual object_ptr existing_object(const char16_t* dn) = 0;
    // Plain search, falling back to paging when the server's size limit
    // cuts it short. A missing base gives an empty list.
    virtual object_list search(const search_request& request, const attribute_list& attributes) = 0;
    // Paged search handing each entry to each as its page arrives; nothing
    // is kept. A missing base gives no entries.
    virtual void search_each(const search_request& request, const attribute_list& attributes,
                             const std::function<void(const object_ptr&)>& each) = 0;
    // The same search as a stream: paged from the first request, each entry
    // decoded when it arrives and given to the caller, so only one entry at
    // a time is held whatever the size of the result. A missing base gives
    // no entries; a failure on any page raises.
    virtual std::unique_ptr<search_cursor> open_search(const search_request& request,
                                                       const attribute_list& attributes) = 0;
    // The same as one plain search, without paging: on servers that page
    // slowly it is several times faster. A server whose size limit cuts it
    // short ends it with size_limit_exception after the entries it sent.
    virtual std::unique_ptr<search_cursor> open_plain_search(const search_request& request,
                                                             const attribute_list& attributes) = 0;
    // Repeats the search with the DirSync control until the server has no
    // more data; cookie in: where to resume, out: for the next call.
    virtual object_list dirsync_search(const search_request& request, const attribute_list& attributes,
                                       std::vector<uint8_t>& cookie) = 0;
    // Deletes the entry and its whole subtree.
    virtual void remove_object(const char16_t* dn) = 0;
    // Renames or moves an entry; new_dn's first component is the new RDN.
    virtual void rename_object(const char16_t* old_dn, const char16_t* new_dn) = 0;
    // The server's default naming context.
    virtual std::u16string get_root_dn() = 0;
    virtual server_info get_server_info() = 0;
    // "Server: host:port User: name Error: text (0xCODE)." for a result code.
    virtual std::string get_error_text(uint32_t code) = 0;
    // schemaIDGUID of each attribute or class display name found.
    virtual schema_guid_map get_schema_guids(const std::vector<std::u16string>& names) = 0;
};

using session_ptr = std::shared_ptr<session>;

// Connects and binds: without a user with the caller's Kerberos credentials,
// with user and password with credentials obtained from the password.
// Throws the layer's exceptions on every failure.
session_ptr open_session(const server_info& info, bool ssl, const char16_t* user, const char16_t* password);

} // namespace LdapHelper
