#pragma once
// Pieces shared by the search paths of LdapSession: the attribute array a
// request carries, the controls and the result codes that end a search.

#include <ldap.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

struct msg_deleter {
    void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};

// The next message of a request, or why there is none.
struct awaited_message {
    int type = 0;                // an LDAP_RES_* value; 0 when there is no message
    int failure = LDAP_SUCCESS;  // when there is none: LDAP_TIMEOUT or the connection's result code
    std::unique_ptr<LDAPMessage, msg_deleter> message;
};

// Waits for the next message of request msgid until deadline. When the
// deadline passes first the request is abandoned; a deadline already past
// still takes a message that is there.
awaited_message next_message(LDAP* ld, int msgid, std::chrono::steady_clock::time_point deadline);

} // namespace LdapHelper
