// Plain, paged and DirSync searches, and reading one entry by DN.

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>

#include "ldap/Controls.h"
#include "ldap/Errors.h"
#include "ldap/LdapObject.h"
#include "ldap/LdapSession.h"
#include "ldap/SearchParts.h"
#include "support/Ascii.h"
#include "support/Text.h"

namespace LdapHelper {

// Codes that end a search quietly with what it found: no results, no such
// object, operations error, referral.
bool quiet_end(int rc)
{
    return rc == LDAP_NO_RESULTS_RETURNED || rc == LDAP_NO_SUCH_OBJECT || rc == LDAP_OPERATIONS_ERROR ||
           rc == LDAP_REFERRAL;
}

int scope_of(uint32_t scope)
{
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

// The value of the response control with this OID, or false.
bool find_response_control(LDAP* ld, LDAPMessage* result, const char* oid, std::vector<uint8_t>& value,
                           int& parse_rc)
{
    LDAPControl** controls = nullptr;
    int code = 0;
    parse_rc = ldap_parse_result(ld, result, &code, nullptr, nullptr, nullptr, &controls, 0);
    if (parse_rc != LDAP_SUCCESS) return false;
    bool found = false;
    if (LDAPControl* c = ldap_control_find(oid, controls, nullptr)) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c->ldctl_value.bv_val);
        if (bytes) value.assign(bytes, bytes + c->ldctl_value.bv_len);
        else value.clear();
        found = true;
    }
    ldap_controls_free(controls);
    return found;
}

} // namespace

object_list LdapSession::entries_to_objects(LDAPMessage* result, std::vector<ranged_attribute>& ranged)
{
    object_list objects;
    std::vector<berval*> pointers;
    for (LDAPMessage* e = ldap_first_entry(m_handle, result); e; e = ldap_next_entry(m_handle, e)) {
        // One pass over the entry: the DN, then each attribute with its
        // values, as the BER decoder meets them.
        BerElement* ber = nullptr;
        berval text{};
        std::string raw_dn;
        if (ldap_get_dn_ber(m_handle, e, &ber, &text) == LDAP_SUCCESS && text.bv_val)
            raw_dn.assign(text.bv_val, text.bv_len);
        auto obj = std::make_shared<LdapObject>(m_handle, this, torva::from_utf8(raw_dn));
        if (ber) {
            berval name{};
            berval* values = nullptr;
            while (ldap_get_attribute_ber(m_handle, e, ber, &name, &values) == LDAP_SUCCESS && name.bv_val) {
                const std::string_view description(name.bv_val, name.bv_len);
                if (auto range = parse_range(description)) {
                    ranged_attribute& r = ranged.emplace_back(ranged_attribute{obj, raw_dn, std::move(*range), {}});
                    for (berval* v = values; v && v->bv_val; ++v) r.values.emplace_back(v->bv_val, v->bv_len);
                } else if (values) {
                    pointers.clear();
                    for (berval* v = values; v->bv_val; ++v) pointers.push_back(v);
                    pointers.push_back(nullptr);
                    if (pointers.front())
                        obj->adopt_read_value(torva::from_utf8(description), attr_value_of(pointers.data()));
                }
                if (values) ber_memfree(values);
                values = nullptr;
            }
            ber_free(ber, 0);
        }
        objects.push_back(std::move(obj));
    }
    return objects;
}

awaited_message next_message(LDAP* ld, int msgid, std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    const long long us = std::max<long long>(left.count(), 0);
    timeval wait{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    LDAPMessage* raw = nullptr;
    awaited_message next;
    next.type = ldap_result(ld, msgid, LDAP_MSG_ONE, &wait, &raw);
    next.message.reset(raw);
    if (next.type == 0) {
        ldap_abandon_ext(ld, msgid, nullptr, nullptr);
        next.failure = LDAP_TIMEOUT;
    } else if (next.type < 0) {
        int code = LDAP_OTHER;
        ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
        next.type = 0;
        next.failure = code != LDAP_SUCCESS ? code : LDAP_OTHER;
    }
    return next;
}

int LdapSession::receive_search(const std::string& base, int scope, const std::string& filter, char** attributes,
                                LDAPControl** controls, object_list& objects, LDAPMessage*& result)
{
    result = nullptr;
    timeval limit{static_cast<time_t>(m_search_timeout), 0};
    int msgid = 0;
    int rc = ldap_search_ext(m_handle, base.c_str(), scope, filter.c_str(), attributes, 0, controls, nullptr, &limit,
                             0, &msgid);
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
        std::unique_ptr<LDAPMessage, msg_deleter>& message = next.message;
        if (type == LDAP_RES_SEARCH_ENTRY) {
            object_list part = entries_to_objects(message.get(), ranged);
            std::move(part.begin(), part.end(), std::back_inserter(objects));
        } else if (type == LDAP_RES_SEARCH_RESULT) {
            int code = LDAP_OTHER;
            rc = ldap_parse_result(m_handle, message.get(), &code, nullptr, nullptr, nullptr, nullptr, 0);
            if (rc != LDAP_SUCCESS) code = rc;
            result = message.release();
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
    control_array controls({&domain_scope, &sd_flags, &dirsync});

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
    LDAPMessage* raw = nullptr;
    const int rc = receive_search(base, scope_of(request.scope), filter, names->get(), controls.get(), objects, raw);
    std::unique_ptr<LDAPMessage, msg_deleter> result(raw);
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
        int parse_rc = 0;
        const bool found = find_response_control(m_handle, result.get(), OID_DIRSYNC, value, parse_rc);
        if (parse_rc != LDAP_SUCCESS) {
            trace_error(u"ldap_parse_result: %0.8X %s", parse_rc, ldap_error_text(parse_rc));
        } else if (found) {
            trace(u"Found SERVER_DIRSYNC size:%d", value.size());
            berval bv{value.size(), reinterpret_cast<char*>(value.data())};
            int32_t flag = 0;
            std::vector<uint8_t> server_cookie;
            // A value that does not decode counts as a response without cookie.
            if (decode_dirsync_response(bv, flag, server_cookie)) {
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
    SearchPaged(request, attributes, [&](const object_ptr& object) {
        ++count;
        each(object);
    });
    trace(u"LdapSession::search_each handed over %d objects", count);
}

object_list LdapSession::dirsync_search(const search_request& request, const attribute_list& attributes,
                                        std::vector<uint8_t>& cookie)
{
    trace(u"---> LdapSession::dirsync_search(root[%d] = %s, scope = %d, filter = %s Data.size() = %d)",
          request.base.size(), effective_base(request), request.scope, request.filter, cookie.size());
    std::vector<uint8_t> working = cookie;
    cookie.clear();
    object_list objects;
    bool more = true;
    while (more) {
        object_list part = SearchNoPaged(request, attributes, &working, &more);
        objects.insert(objects.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        if (!working.empty() && !more) cookie = working;
    }
    return objects;
}

object_ptr LdapSession::open_object(const char16_t* dn, const attribute_list& attributes)
{
    trace(u"Open object: %s", dn ? dn : u"NULL");
    const search_request request(dn ? dn : u"*", SCOPE_BASE, filter_map{});
    object_list objects = SearchNoPaged(request, attributes, nullptr, nullptr);
    if (objects.empty()) return {};
    return objects.front();
}

} // namespace LdapHelper
