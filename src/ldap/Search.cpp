// Plain, paged and DirSync searches, and reading one entry by DN.

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>

#include "ldap/Client.h"
#include "ldap/Controls.h"
#include "ldap/Errors.h"
#include "ldap/LdapObject.h"
#include "ldap/LdapSession.h"
#include "ldap/SearchParts.h"
#include "support/Ascii.h"
#include "support/Text.h"
// Last: on Windows its macros would change the names of the headers above.
#include "ldap/ClientLibrary.h"

namespace LdapHelper {

// Codes that end a search quietly with what it found: no results, no such
// object, operations error, referral.
bool quiet_end(int rc)
{
    // Both search paths test this list: SearchNoPaged turns these codes into an empty list, and
    // the paged cursor accepts them only as the result of its first page. Adding a code here hides
    // that failure from callers of both.
    return rc == LDAP_NO_RESULTS_RETURNED || rc == LDAP_NO_SUCH_OBJECT || rc == LDAP_OPERATIONS_ERROR ||
           rc == LDAP_REFERRAL;
}

int scope_of(uint32_t scope)
{
    // A value outside 1 and 2 does not fail but narrows the search: 7, say, reads just the base
    // entry.
    switch (scope) {
    case 1: return LDAP_SCOPE_ONELEVEL;
    case 2: return LDAP_SCOPE_SUBTREE;
    default: return LDAP_SCOPE_BASE;
    }
}

// The security-descriptor flags control (owner, group, DACL) for a search
// that asks for nTSecurityDescriptor by name, else an empty control: on some
// servers the control makes every entry carry its descriptor, which costs
// the server far more than the rest of the entry.
request_control sd_flags_for(const attribute_list& attributes)
{
    for (const auto& name : attributes)
        if (torva::ascii_iequal(name, u"nTSecurityDescriptor"))
            return make_sd_flags_control(OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                         DACL_SECURITY_INFORMATION);
    return {};
}

namespace {

// Each entry of a message as an object; a ranged attribute is noted for
// completion instead.
template <class Ranged>
class object_reader : public client::entry_reader {
public:
    object_reader(LdapSession* session, ldap_handle* handle, Ranged& ranged)
        : m_session(session), m_handle(handle), m_ranged(ranged)
    {
    }

    void entry(std::string_view dn) override
    {
        m_raw_dn.assign(dn);
        m_first_ranged = m_ranged.size();
        m_stamp.reset();
        objects.push_back(std::make_shared<LdapObject>(m_handle, m_session, torva::from_utf8(m_raw_dn)));
        m_object = static_cast<LdapObject*>(objects.back().get());
    }

    void attribute(std::string_view description, berval** values) override
    {
        if (!m_stamp && names_change_stamp(description)) {
            // The stamp may come before or after the entry's ranged attributes.
            std::vector<std::string> stamp;
            client::append_values(values, stamp);
            if (!stamp.empty()) m_stamp = std::move(stamp.front());
            for (size_t i = m_first_ranged; i < m_ranged.size(); ++i) m_ranged[i].stamp = m_stamp;
        }
        if (auto range = parse_range(description)) {
            auto& r = m_ranged.emplace_back(typename Ranged::value_type{
                std::static_pointer_cast<LdapObject>(objects.back()), m_raw_dn, std::move(*range), {}, m_stamp});
            client::append_values(values, r.values);
        } else if (values && values[0]) {
            m_object->adopt_read_value(torva::from_utf8(description), attr_value_of(values));
        }
    }

    object_list objects;

private:
    LdapSession* m_session;
    ldap_handle* m_handle;
    Ranged& m_ranged;
    std::string m_raw_dn;
    LdapObject* m_object = nullptr;
    size_t m_first_ranged = 0;          // the first of the current entry's ranged attributes
    std::optional<std::string> m_stamp;  // the current entry's uSNChanged
};

} // namespace

object_list LdapSession::entries_to_objects(ldap_message* result, std::vector<ranged_attribute>& ranged)
{
    object_reader<std::vector<ranged_attribute>> reader(this, m_handle, ranged);
    client::read_entries(m_handle, result, reader);
    return std::move(reader.objects);
}

awaited_message next_message(ldap_handle* ld, int msgid, std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    const std::chrono::microseconds wait = std::max(left, std::chrono::microseconds(0));
    awaited_message next;
    next.type = client::result(ld, msgid, false, &wait, next.message);
    if (next.type == 0) {
        client::abandon(ld, msgid);
        next.failure = LDAP_TIMEOUT;
    } else if (next.type < 0) {
        const int code = client::last_result_code(ld);
        next.type = 0;
        next.failure = code != LDAP_SUCCESS ? code : LDAP_OTHER;
    }
    return next;
}

int LdapSession::receive_search(const std::string& base, int scope, const std::string& filter, char** attributes,
                                const control_list& controls, object_list& objects, message_ptr& result)
{
    result.reset();
    int msgid = 0;
    int rc = client::search(m_handle, base, scope, filter, attributes, controls, m_search_timeout, msgid);
    if (rc != LDAP_SUCCESS) return rc;

    std::vector<ranged_attribute> ranged;
    // The whole search is bounded by the session's time limit, as one
    // synchronous request would be.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_search_timeout);
    while (true) {
        awaited_message next = next_message(m_handle, msgid, deadline);
        if (next.type == 0) {
            objects.clear();
            return next.failure;
        }
        const int type = next.type;
        message_ptr& message = next.message;
        if (type == LDAP_RES_SEARCH_ENTRY) {
            object_list part = entries_to_objects(message.get(), ranged);
            std::move(part.begin(), part.end(), std::back_inserter(objects));
        } else if (type == LDAP_RES_SEARCH_RESULT) {
            int code = LDAP_OTHER;
            rc = client::parse_result(m_handle, message.get(), code);
            if (rc != LDAP_SUCCESS) code = rc;
            result = std::move(message);
            if (code != LDAP_SUCCESS) {
                objects.clear();
                return code;
            }
            // Only now, so that entries of a search cut short (by the size
            // limit, say) cost no further reads.
            complete_ranges(ranged);
            return code;
        }
        // continuation references are not followed
    }
}

object_list LdapSession::SearchNoPaged(const search_request& request, const attribute_list& attributes,
                                       std::vector<uint8_t>* cookie, bool* more)
{
    if (more) *more = false;
    const request_control sd_flags = sd_flags_for(attributes);
    const request_control domain_scope = make_domain_scope_control();
    request_control dirsync;
    if (cookie) {
        dirsync = make_dirsync_control(*cookie);
        cookie->clear();
    }
    const control_list controls{&domain_scope, &sd_flags, &dirsync};

    std::unique_ptr<attribute_array> names;
    try {
        names = std::make_unique<attribute_array>(attributes);
    } catch (const std::exception&) {
        trace_error(u"LdapSession::SearchNoPaged: %0.8X %s", LAYER_NO_MEMORY, ldap_error_text(LAYER_NO_MEMORY));
        LDAP_RAISE(LAYER_NO_MEMORY, get_error_text(LAYER_NO_MEMORY));
    }

    const std::string base = torva::to_utf8(effective_base(request));
    const std::string filter = torva::to_utf8(request.filter);
    object_list objects;
    message_ptr result;
    const int rc = receive_search(base, scope_of(request.scope), filter, names->get(), controls, objects, result);
    names.reset();

    if (rc != LDAP_SUCCESS) {
        const void* msg = result.get();
        result.reset();
        const bool quiet = quiet_end(rc);
        if (rc != LDAP_NO_RESULTS_RETURNED) {
            g_pTraceHandler->Trace(!quiet, u"ldap_search_ext_s: %0.8X %s (msg = %p)", rc, ldap_error_text(rc), msg);
        }
        if (quiet) return {};
        if (rc == LDAP_SIZELIMIT_EXCEEDED) throw size_limit_exception(__FILE_NAME__, __LINE__);
        LDAP_RAISE(rc, get_error_text(rc));
    }

    if (cookie) {
        std::vector<uint8_t> value;
        int code = 0;
        bool found = false;
        const int parse_rc = client::parse_result(m_handle, result.get(), code, OID_DIRSYNC, &value, &found);
        if (parse_rc != LDAP_SUCCESS) {
            trace_error(u"ldap_parse_result: %0.8X %s", parse_rc, ldap_error_text(parse_rc));
        } else if (found) {
            trace(u"Found SERVER_DIRSYNC size:%d", value.size());
            int32_t flag = 0;
            std::vector<uint8_t> server_cookie;
            // A value that does not decode counts as a response without cookie.
            if (decode_dirsync_response(value, flag, server_cookie)) {
                trace(u"Read binary cookie size:%d", server_cookie.size());
                if (!server_cookie.empty()) {
                    *cookie = std::move(server_cookie);
                    if (more) *more = flag >= 1;
                }
            }
        }
    }
    return objects;
}

object_list LdapSession::SearchPaged(const search_request& request, const attribute_list& attributes)
{
    object_list objects;
    SearchPaged(request, attributes, [&objects](const object_ptr& object) { objects.push_back(object); });
    return objects;
}

void LdapSession::SearchPaged(const search_request& request, const attribute_list& attributes,
                              const std::function<void(const object_ptr&)>& each)
{
    // An attribute_array can be moved but not assigned, so it cannot be declared first and filled
    // inside a try block. The lambda builds it in one step and still turns a failure into
    // LAYER_NO_MEMORY.
    attribute_array names = [&] {
        try {
            return attribute_array(attributes);
        } catch (const std::exception&) {
            trace_error(u"LdapSession::SearchPaged: %0.8X %s", LAYER_NO_MEMORY, ldap_error_text(LAYER_NO_MEMORY));
            LDAP_RAISE(LAYER_NO_MEMORY, get_error_text(LAYER_NO_MEMORY));
        }
    }();
    // Each page is one request carrying the cookie of the page before; no
    // total size limit, so a server that cuts plain searches short still
    // hands out every entry page by page.
    const std::unique_ptr<search_cursor> cursor =
        open_paged_search(*this, request, attributes, std::move(names), page_reader::paged_search);
    while (const object_ptr object = cursor->next()) each(object);
}

object_list LdapSession::search(const search_request& request, const attribute_list& attributes)
{
    trace(u"---> LdapSession::search(root[%d] = %s, scope = %d, filter = %s)", request.base.size(),
          effective_base(request), request.scope, request.filter);
    object_list objects;
    try {
        objects = SearchNoPaged(request, attributes, nullptr, nullptr);
    } catch (const size_limit_exception&) {
        // The paged search starts again from the first entry. The plain one threw before objects
        // was assigned, so nothing appears twice. With 2500 matches and a server limit of 1000,
        // the plain request fails and five pages of 500 follow.
        objects = SearchPaged(request, attributes);
    }
    trace(u"LdapSession::search return %d objects", objects.size());
    return objects;
}

void LdapSession::search_each(const search_request& request, const attribute_list& attributes,
                              const std::function<void(const object_ptr&)>& each)
{
    trace(u"---> LdapSession::search_each(root[%d] = %s, scope = %d, filter = %s)", request.base.size(),
          effective_base(request), request.scope, request.filter);
    size_t count = 0;
    // The callback runs while the search is still open, and an exception from it ends the search.
    // If a later page fails, the entries already handed over stay with the caller.
    SearchPaged(request, attributes, [&](const object_ptr& object) {
        ++count;
        each(object);
    });
    trace(u"LdapSession::search_each handed over %d objects", count);
}

// Repeats the request, each round carrying the cookie of the round before, until the server
// reports no more. For example, a first answer with flag 1 and a cookie leads to a second request;
// when that answers with flag 0, its cookie goes to the caller and the loop ends.
object_list LdapSession::dirsync_search(const search_request& request, const attribute_list& attributes,
                                        std::vector<uint8_t>& cookie)
{
    trace(u"---> LdapSession::dirsync_search(root[%d] = %s, scope = %d, filter = %s Data.size() = %d)",
          request.base.size(), effective_base(request), request.scope, request.filter, cookie.size());
    std::vector<uint8_t> working = cookie;
    // The caller's cookie is empty from here until the last round succeeds. A caller that wants to
    // retry after an exception has to keep its own copy.
    cookie.clear();
    object_list objects;
    bool more = true;
    while (more) {
        object_list part = SearchNoPaged(request, attributes, &working, &more);
        objects.insert(objects.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        // Cookies of rounds in between are not handed out. If a round ends quietly, working is
        // empty and the caller gets the objects so far with an empty cookie.
        if (!working.empty() && !more) cookie = working;
    }
    return objects;
}

object_ptr LdapSession::open_object(const char16_t* dn, const attribute_list& attributes)
{
    trace(u"Open object: %s", dn ? dn : u"NULL");
    // A null dn becomes "*", the root entry, whereas an empty string searches at the session's
    // root DN. The empty filter_map gives "(objectClass=*)", which every entry matches.
    const search_request request(dn ? dn : u"*", SCOPE_BASE, filter_map{});
    object_list objects = SearchNoPaged(request, attributes, nullptr, nullptr);
    // A missing entry gives a null pointer, because the quiet codes come back as an empty list.
    // Other failures raise, so callers need to handle both.
    if (objects.empty()) return {};
    return objects.front();
}

} // namespace LdapHelper
