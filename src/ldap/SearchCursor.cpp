// A search handed out entry by entry: pages of PAGE_SIZE entries, each entry
// decoded as it arrives, the next page asked for when a page ends.

#include <sys/time.h>

#include <chrono>
#include <memory>

#include "ldap/LdapSession.h"
#include "ldap/SearchParts.h"

namespace LdapHelper {

class paged_cursor : public search_cursor {
public:
    paged_cursor(LdapSession& session, const search_request& request, const attribute_list& attributes)
        : m_session(session),
          m_names(attributes),
          m_sd_flags(sd_flags_for(attributes)),
          m_domain_scope(make_domain_scope_control()),
          m_base(torva::to_utf8(session.effective_base(request))),
          m_filter(torva::to_utf8(request.filter)),
          m_scope(scope_of(request.scope))
    {
        send_page();
    }

    ~paged_cursor() override
    {
        if (m_msgid >= 0) ldap_abandon_ext(m_session.m_handle, m_msgid, nullptr, nullptr);
    }

    object_ptr next() override
    {
        while (m_msgid >= 0) {
            if (m_next < m_entries.size()) {
                ++m_count;
                return std::move(m_entries[m_next++]);
            }
            receive();
        }
        return {};
    }

private:
    void send_page()
    {
        const request_control paging = make_paged_control(PAGE_SIZE, m_cookie);
        control_array controls({&m_domain_scope, &m_sd_flags, &paging});
        timeval page_limit{PAGE_TIME_LIMIT, 0};
        int msgid = -1;
        const int rc = ldap_search_ext(m_session.m_handle, m_base.c_str(), m_scope, m_filter.c_str(), m_names.get(),
                                       0, controls.get(), nullptr, &page_limit, 0, &msgid);
        if (rc != LDAP_SUCCESS) fail(rc);
        m_msgid = msgid;
        ++m_pages;
        m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_session.m_search_timeout);
    }

    // Waits for the next message of the current page: an entry becomes the
    // next object; the page's result ends the search or asks for the next page.
    void receive()
    {
        LDAP* ld = m_session.m_handle;
        awaited_message next = next_message(ld, m_msgid, m_deadline);
        if (next.type == 0) {
            m_msgid = -1;
            fail(next.failure);
        }
        const int type = next.type;
        const std::unique_ptr<LDAPMessage, msg_deleter>& message = next.message;
        if (type == LDAP_RES_SEARCH_ENTRY) {
            std::vector<LdapSession::ranged_attribute> ranged;
            m_entries = m_session.entries_to_objects(message.get(), ranged);
            m_next = 0;
            if (!ranged.empty()) {
                // An entry is handed out whole: its further ranges are read now,
                // while the page goes on, and the page's time limit waits for them.
                const auto started = std::chrono::steady_clock::now();
                m_session.complete_ranges(ranged);
                m_deadline += std::chrono::steady_clock::now() - started;
            }
            return;
        }
        if (type != LDAP_RES_SEARCH_RESULT) return;  // continuation references are not followed

        m_msgid = -1;
        LDAPControl** returned = nullptr;
        int code = LDAP_SUCCESS;
        int rc = ldap_parse_result(ld, message.get(), &code, nullptr, nullptr, nullptr, &returned, 0);
        if (rc == LDAP_SUCCESS) rc = code;
        m_cookie.clear();
        if (rc == LDAP_SUCCESS) {
            if (LDAPControl* c = ldap_control_find(OID_PAGED_RESULTS, returned, nullptr)) {
                int32_t estimate = 0;
                decode_paged_response(c->ldctl_value, estimate, m_cookie);
            }
        }
        ldap_controls_free(returned);
        // A missing base ends the first page quietly with nothing; a later
        // page that fails loses entries, which is an error.
        if (rc != LDAP_SUCCESS) {
            if (m_pages == 1 && quiet_end(rc)) {
                trace(u"LdapSession::search: %0.8X %s, no entries", rc, ldap_error_text(rc));
                return;
            }
            fail(rc);
        }
        if (m_cookie.empty()) {
            trace(u"LdapSession::search return %d objects", m_count);
            return;
        }
        send_page();
    }

    [[noreturn]] void fail(int rc)
    {
        trace_error(u"ldap_search_ext (page %d): %0.8X %s", m_pages, rc, ldap_error_text(rc));
        LDAP_RAISE(static_cast<uint32_t>(rc), m_session.get_error_text(static_cast<uint32_t>(rc)));
    }

    LdapSession& m_session;
    attribute_array m_names;
    request_control m_sd_flags;
    request_control m_domain_scope;
    std::string m_base;
    std::string m_filter;
    int m_scope;
    std::vector<uint8_t> m_cookie;
    int m_msgid = -1;  // the page asked for and not yet ended
    int m_pages = 0;
    size_t m_count = 0;
    std::chrono::steady_clock::time_point m_deadline;
    object_list m_entries;  // decoded from the last message
    size_t m_next = 0;      // the first of m_entries not yet handed out
};

std::unique_ptr<search_cursor> LdapSession::open_search(const search_request& request,
                                                        const attribute_list& attributes)
{
    trace(u"---> LdapSession::search(root[%d] = %s, scope = %d, filter = %s)", request.base.size(),
          effective_base(request), request.scope, request.filter);
    return std::make_unique<paged_cursor>(*this, request, attributes);
}

} // namespace LdapHelper
