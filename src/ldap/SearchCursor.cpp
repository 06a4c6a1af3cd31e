// A search handed out entry by entry: pages of PAGE_SIZE entries, each entry
// decoded as it arrives, the next page asked for when a page ends. The cursor
// of open_search and the paged searches of search() and search_each() are
// this one loop; open_plain_search's is the same loop with one request and
// no paging control.

#include <chrono>
#include <memory>
#include <optional>

#include "ldap/Client.h"
#include "ldap/Errors.h"
#include "ldap/LdapSession.h"
#include "ldap/SearchParts.h"
// Last: on Windows its macros would change the names of the headers above.
#include "ldap/ClientLibrary.h"

namespace LdapHelper {

class entry_cursor : public search_cursor {
public:
    entry_cursor(LdapSession& session, const search_request& request, const attribute_list& attributes,
                 attribute_array names, page_reader reader)
        : m_session(session),
          m_reader(reader),
          m_names(std::move(names)),
          m_sd_flags(sd_flags_for(attributes)),
          m_domain_scope(make_domain_scope_control()),
          m_base(torva::to_utf8(session.effective_base(request))),
          m_filter(torva::to_utf8(request.filter)),
          m_scope(scope_of(request.scope))
    {
        send_page();
    }

    ~entry_cursor() override
    {
        if (m_msgid >= 0) client::abandon(m_session.m_handle, m_msgid);
    }

    object_ptr next() override
    {
        // The time the caller spent on the last entry is not the server's:
        // the page's time limit waits for it.
        if (m_handed_out) {
            m_deadline += std::chrono::steady_clock::now() - *m_handed_out;
            m_handed_out.reset();
        }
        while (m_msgid >= 0) {
            if (m_next < m_entries.size()) {
                ++m_count;
                m_handed_out = std::chrono::steady_clock::now();
                return std::move(m_entries[m_next++]);
            }
            receive();
        }
        return {};
    }

private:
    void send_page()
    {
        // A plain search sends no paging control and has the session's time limit.
        const bool paged = m_reader != page_reader::plain;
        const request_control paging = paged ? make_paged_control(PAGE_SIZE, m_cookie) : request_control();
        const control_list controls{&m_domain_scope, &m_sd_flags, &paging};
        const uint32_t limit = paged ? PAGE_TIME_LIMIT : m_session.m_search_timeout;
        int msgid = -1;
        const int rc = client::search(m_session.m_handle, m_base, m_scope, m_filter, m_names.get(), controls, limit,
                                      msgid);
        if (rc != LDAP_SUCCESS) fail(rc, nullptr);
        m_msgid = msgid;
        ++m_pages;
        m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_session.m_search_timeout);
    }

    // Waits for the next message of the current page: an entry becomes the
    // next object; the page's result ends the search or asks for the next page.
    void receive()
    {
        ldap_handle* ld = m_session.m_handle;
        awaited_message next = next_message(ld, m_msgid, m_deadline);
        if (next.type == 0) {
            m_msgid = -1;
            fail(next.failure, next.message.get());
        }
        const int type = next.type;
        const message_ptr& message = next.message;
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
        int code = LDAP_SUCCESS;
        std::vector<uint8_t> value;
        bool found = false;
        int rc = client::parse_result(ld, message.get(), code, OID_PAGED_RESULTS, &value, &found);
        if (rc == LDAP_SUCCESS) rc = code;
        m_cookie.clear();
        if (rc == LDAP_SUCCESS && m_reader != page_reader::plain && found) {
            int32_t estimate = 0;
            if (decode_paged_response(value, estimate, m_cookie)) m_estimate = estimate;
        }
        // A missing base ends the first page quietly with nothing; a later
        // page that fails loses entries, which is an error.
        if (rc != LDAP_SUCCESS) {
            if (m_pages == 1 && quiet_end(rc)) {
                trace_quiet_end(rc, message.get());
                return;
            }
            // Entries went to the caller already: the caller decides what a
            // plain search that the server cut short means.
            if (m_reader == page_reader::plain && rc == LDAP_SIZELIMIT_EXCEEDED) {
                trace_error(u"ldap_search_ext: %0.8X %s after %d objects", rc, ldap_error_text(rc), m_count);
                throw size_limit_exception(__FILE_NAME__, __LINE__);
            }
            fail(rc, message.get());
        }
        if (m_cookie.empty()) {
            if (m_reader != page_reader::paged_search) trace(u"LdapSession::search return %d objects", m_count);
            return;
        }
        send_page();
    }

    void trace_quiet_end(int rc, const void* msg)
    {
        if (m_reader != page_reader::paged_search)
            trace(u"LdapSession::search: %0.8X %s, no entries", rc, ldap_error_text(rc));
        else if (rc != LDAP_NO_RESULTS_RETURNED) trace(kPagedSearchEnd, rc, ldap_error_text(rc), m_estimate, msg);
    }

    [[noreturn]] void fail(int rc, const void* msg)
    {
        if (m_reader != page_reader::paged_search)
            trace_error(u"ldap_search_ext (page %d): %0.8X %s", m_pages, rc, ldap_error_text(rc));
        else
            trace_error(kPagedSearchEnd, rc, ldap_error_text(rc), m_estimate, msg);
        LDAP_RAISE(static_cast<uint32_t>(rc), m_session.get_error_text(static_cast<uint32_t>(rc)));
    }

    static constexpr std::u16string_view kPagedSearchEnd = u"ldap_get_next_page_s: %0.8X %s (total = %d msg = %p)";

    LdapSession& m_session;
    const page_reader m_reader;
    attribute_array m_names;
    request_control m_sd_flags;
    request_control m_domain_scope;
    std::string m_base;
    std::string m_filter;
    int m_scope;
    std::vector<uint8_t> m_cookie;
    int32_t m_estimate = 0;  // the server's estimate of the entries, from the last page
    int m_msgid = -1;        // the page asked for and not yet ended
    int m_pages = 0;
    size_t m_count = 0;
    std::chrono::steady_clock::time_point m_deadline;
    // When the last entry went to the caller, while the caller still has it.
    std::optional<std::chrono::steady_clock::time_point> m_handed_out;
    object_list m_entries;  // decoded from the last message
    size_t m_next = 0;      // the first of m_entries not yet handed out
};

std::unique_ptr<search_cursor> open_paged_search(LdapSession& session, const search_request& request,
                                                 const attribute_list& attributes, attribute_array names,
                                                 page_reader reader)
{
    return std::make_unique<entry_cursor>(session, request, attributes, std::move(names), reader);
}

std::unique_ptr<search_cursor> LdapSession::open_search(const search_request& request,
                                                        const attribute_list& attributes)
{
    trace(u"---> LdapSession::search(root[%d] = %s, scope = %d, filter = %s)", request.base.size(),
          effective_base(request), request.scope, request.filter);
    return open_paged_search(*this, request, attributes, attribute_array(attributes), page_reader::cursor);
}

std::unique_ptr<search_cursor> LdapSession::open_plain_search(const search_request& request,
                                                              const attribute_list& attributes)
{
    trace(u"---> LdapSession::search(root[%d] = %s, scope = %d, filter = %s), plain", request.base.size(),
          effective_base(request), request.scope, request.filter);
    return open_paged_search(*this, request, attributes, attribute_array(attributes), page_reader::plain);
}

} // namespace LdapHelper
