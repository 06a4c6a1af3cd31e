#pragma once
// Pieces shared by the search paths of LdapSession: the attribute array a
// request carries, the controls and the result codes that end a search.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ldap/Client.h"
#include "ldap/Controls.h"
#include "ldap/Errors.h"
#include "ldap/Object.h"
#include "support/Text.h"

namespace LdapHelper {

// Entries a page of a paged search asks for, and the server's time limit of
// one page, in seconds.
constexpr int PAGE_SIZE = 500;
constexpr int PAGE_TIME_LIMIT = 30;

// The names of the attributes to return as a null-terminated char* array.
class attribute_array {
public:
    explicit attribute_array(const attribute_list& attributes)
    {
        if (!attributes.empty()) trace(u"Number of attributes = %d", attributes.size());
        for (size_t i = 0; i < attributes.size(); ++i) {
            trace(u"  pAttr[%d] = %s", i, attributes[i]);
            m_names.push_back(torva::to_utf8(attributes[i]));
        }
        for (auto& n : m_names) m_pointers.push_back(n.data());
        m_pointers.push_back(nullptr);
    }
    // A move keeps the strings where they are, so the pointers stay good; a
    // copy would point into the original.
    attribute_array(attribute_array&&) = default;
    attribute_array(const attribute_array&) = delete;
    attribute_array& operator=(const attribute_array&) = delete;
    char** get() { return m_pointers.data(); }

private:
    std::vector<std::string> m_names;
    std::vector<char*> m_pointers;
};

// Codes that end a search quietly with what it found: no results, no such
// object, operations error, referral.
bool quiet_end(int rc);

// The client library's scope for a request's scope (others are base).
int scope_of(uint32_t scope);

// The security-descriptor flags control for a search that asks for
// nTSecurityDescriptor, else an empty control.
request_control sd_flags_for(const attribute_list& attributes);

// The next message of a request, or why there is none.
struct awaited_message {
    int type = 0;     // the message's type (a search entry or result); 0 when there is no message
    int failure = 0;  // when there is none: the client's time-out or the connection's result code
    message_ptr message;
};

// Waits for the next message of request msgid until deadline. When the
// deadline passes first the request is abandoned; a deadline already past
// still takes a message that is there.
awaited_message next_message(ldap_handle* ld, int msgid, std::chrono::steady_clock::time_point deadline);

class LdapSession;
struct search_cursor;

// Who reads the search; it decides how the end is traced, and plain makes
// it one request without the paging control.
enum class page_reader {
    cursor,        // open_search: the failing page's number, and the count at the end
    paged_search,  // SearchPaged: "ldap_get_next_page_s: ..." with the server's estimate
    plain,         // open_plain_search: one request without paging; the size limit raises size_limit_exception
};

// The one page loop: a search over the simple paged results control, pages
// of PAGE_SIZE entries with no total size limit, each entry handed out as it
// arrives (its ranges completed first) and the next page asked for when a
// page ends. 32, 1, 10 or 94 as the first page's result end it quietly with
// nothing; any other failure, and any failure of a later page, raises.
std::unique_ptr<search_cursor> open_paged_search(LdapSession& session, const search_request& request,
                                                 const attribute_list& attributes, attribute_array names,
                                                 page_reader reader);

} // namespace LdapHelper
