#pragma once
// LdapSession: the session over a connection handle of the client library.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ldap/Client.h"
#include "ldap/Range.h"
#include "ldap/Session.h"

namespace LdapHelper {

constexpr uint32_t DEFAULT_SEARCH_TIMEOUT = 60;

// SearchTimeout of "Software\Velmora\Tarnwick 5\LdapHelper", in seconds;
// 60 when the key or value cannot be read, or holds more than 4 bytes.
uint32_t read_search_timeout();

class LdapObject;

class LdapSession : public session {
public:
    // Takes ownership of handle. An absent or empty user shows as the
    // current account's name.
    LdapSession(ldap_handle* handle, const server_info& info, bool ssl, const char16_t* user);
    ~LdapSession() override;
    LdapSession(const LdapSession&) = delete;
    LdapSession& operator=(const LdapSession&) = delete;

    object_ptr add_object(const char16_t* dn, const char16_t* objectClass) override;
    object_ptr open_object(const char16_t* dn, const attribute_list& attributes) override;
    object_ptr existing_object(const char16_t* dn) override;
    object_list search(const search_request& request, const attribute_list& attributes) override;
    void search_each(const search_request& request, const attribute_list& attributes,
                     const std::function<void(const object_ptr&)>& each) override;
    std::unique_ptr<search_cursor> open_search(const search_request& request,
                                               const attribute_list& attributes) override;
    std::unique_ptr<search_cursor> open_plain_search(const search_request& request,
                                                     const attribute_list& attributes) override;
    object_list dirsync_search(const search_request& request, const attribute_list& attributes,
                               std::vector<uint8_t>& cookie) override;
    void remove_object(const char16_t* dn) override;
    void rename_object(const char16_t* old_dn, const char16_t* new_dn) override;
    std::u16string get_root_dn() override { return m_root_dn; }
    server_info get_server_info() override { return m_info; }
    std::string get_error_text(uint32_t code) override;
    schema_guid_map get_schema_guids(const std::vector<std::u16string>& names) override;

    // Plain search; with a cookie it carries the DirSync control and gives
    // back the server's cookie and more-data flag.
    object_list SearchNoPaged(const search_request& request, const attribute_list& attributes,
                              std::vector<uint8_t>* cookie, bool* more);
    // Search over the simple paged results control, pages of 500 entries.
    object_list SearchPaged(const search_request& request, const attribute_list& attributes);
    // The same, handing each entry to each as it arrives instead of keeping
    // them (the cursor of open_search, traced as this search).
    void SearchPaged(const search_request& request, const attribute_list& attributes,
                     const std::function<void(const object_ptr&)>& each);

    ldap_handle* handle() const { return m_handle; }
    uint32_t port_in_use() const { return m_ssl ? m_info.ssl_port : m_info.port; }
    uint32_t search_timeout() const { return m_search_timeout; }
    const std::u16string& user() const { return m_user; }
    void set_root_dn(std::u16string dn) { m_root_dn = std::move(dn); }

    // The base DN a request searches from: the root DN for an empty base,
    // the root entry ("") for "*".
    std::u16string effective_base(const search_request& request) const;

private:
    friend class entry_cursor;
    // An attribute of which the server gave only the first range, to be
    // completed once the search that brought it has ended.
    struct ranged_attribute {
        std::shared_ptr<LdapObject> object;
        std::string dn;
        value_range range;
        std::vector<std::string> values;
        // The object's uSNChanged as the entry carried it, when it did: the
        // further ranges must come from the object in this very state.
        std::optional<std::string> stamp;
    };
    // Every entry of the message as an object; the ranged attributes are
    // added to ranged, without their values.
    object_list entries_to_objects(ldap_message* result, std::vector<ranged_attribute>& ranged);
    // Completes each ranged attribute and stores all its values, in the order
    // received, under its plain name.
    void complete_ranges(std::vector<ranged_attribute>& ranged);
    // Reads the ranges of an attribute that follow first (whose values are
    // in values) by base reads of dn, appending their values in order, until
    // a range ends in "*". Every read also asks the object's uSNChanged: when
    // it differs from stamp (the one of the read that brought the first
    // values), or a value comes twice, the object changed between two reads
    // and the attribute is read again from its first value, a bounded number
    // of times. Without a stamp the read starts from the first value at once.
    // Raises the server's code when a read fails, and
    // LAYER_RANGES_INCOMPLETE when the ranges do not fit together, carry no
    // uSNChanged, or keep changing.
    void complete_range(const std::string& dn, const value_range& first, std::vector<std::string>& values,
                        std::optional<std::string> stamp);
    // The base read of dn for name;range=low-* and uSNChanged.
    range_answer read_range(const std::string& dn, const std::string& name, uint32_t low);
    // Sends a search and turns its entries into objects as they arrive, so
    // that decoding overlaps the server's work and no whole result is held
    // at once. Returns the search's result code (the objects are dropped on
    // a failure); result receives the final result message when one came.
    int receive_search(const std::string& base, int scope, const std::string& filter, char** attributes,
                       const control_list& controls, object_list& objects, message_ptr& result);

    ldap_handle* m_handle;
    std::u16string m_root_dn;
    server_info m_info;
    bool m_ssl;
    std::u16string m_user;
    uint32_t m_search_timeout;
    std::recursive_mutex m_lock;
};

} // namespace LdapHelper
