// The layer's client calls over the Windows LDAP API: UTF-8 becomes UTF-16
// at this boundary and back. Requests the API only offers synchronously
// without a time limit are sent asynchronously and awaited within the
// handle's limit, so that every request is bounded in time.

#include "ldap/Client.h"

#include "ldap/ClientLibrary.h"

#include <map>
#include <mutex>

#include "platform/windows/Wide.h"

namespace LdapHelper {

// Turns each operation into one or more Windows LDAP calls, widening text on the way in and
// narrowing it on the way out. Searches, adds and modifies can be sent with just a message id
// handed back, which the caller passes to result and then parse_result or read_entries. Deletes
// and renames take the same path inside await_result and return the final code. The wait there
// comes from a table of limits keyed by handle, filled by set_time_limits and emptied by unbind,
// so a limit has to be set before such a request to bound it.
void msg_deleter::operator()(ldap_message* m) const { ldap_msgfree(m); }

namespace client {

namespace {

using platform::windows::Narrow;
using platform::windows::Widen;

// The API has no per-handle request time limit: the layer keeps it here.
std::mutex g_limits_lock;
// Seconds by handle. Handles of different sessions share the map, so it is read and written under
// g_limits_lock.
std::map<ldap_handle*, uint32_t> g_limits;

// A null-terminated LDAPControlW* array over request controls.
class control_array {
public:
    explicit control_array(const control_list& controls)
    {
        // The names are all widened before a pointer to one is taken: a growing vector moves its
        // strings, and a short string keeps its characters inside itself, so earlier pointers
        // would dangle.
        for (const request_control* c : controls) {
            if (!c || c->empty()) continue;
            m_oids.push_back(Widen(c->oid));
        }
        size_t k = 0;
        for (const request_control* c : controls) {
            // The same test as in the first loop, which keeps k in step: with controls A, null, B
            // the names are A and B, and B takes index 1.
            if (!c || c->empty()) continue;
            LDAPControlW control{};
            control.ldctl_oid = m_oids[k++].data();
            control.ldctl_value.bv_len = static_cast<ULONG>(c->value.size());
            // The value bytes are borrowed from the caller's control, not copied, so the control
            // must outlive this array.
            control.ldctl_value.bv_val =
                c->value.empty() ? nullptr : reinterpret_cast<char*>(const_cast<uint8_t*>(c->value.data()));
            control.ldctl_iscritical = c->critical ? TRUE : FALSE;
            m_controls.push_back(control);
        }
        // Taken once m_controls has its final size, for the same reason as the names.
        for (auto& c : m_controls) m_pointers.push_back(&c);
        m_pointers.push_back(nullptr);
    }
    // A copy would hold pointers into the vectors of the object it was copied from.
    control_array(const control_array&) = delete;
    control_array& operator=(const control_array&) = delete;

    // A size of 1 means the terminator alone: null is then passed, which is no controls.
    PLDAPControlW* get() { return m_pointers.size() > 1 ? m_pointers.data() : nullptr; }

private:
    std::vector<std::wstring> m_oids;
    std::vector<LDAPControlW> m_controls;
    std::vector<PLDAPControlW> m_pointers;
};

// A null-terminated wide copy of a null-terminated UTF-8 name array.
class wide_names {
public:
    explicit wide_names(char** names)
    {
        for (char** n = names; n && *n; ++n) m_names.push_back(Widen(*n));
        // A second pass, since the strings may still move while m_names grows.
        for (auto& n : m_names) m_pointers.push_back(n.data());
        m_pointers.push_back(nullptr);
        // A null array asks for all attributes and is passed on as null. An array without names
        // stays an array that holds just the terminator.
        m_all = names == nullptr;
    }
    PWCHAR* get() { return m_all ? nullptr : m_pointers.data(); }

private:
    std::vector<std::wstring> m_names;
    std::vector<PWCHAR> m_pointers;
    bool m_all = false;
};

l_timeval as_timeval(std::chrono::microseconds wait)
{
    // A negative wait counts as zero. 1500000 microseconds become 1 second and 500000
    // microseconds.
    const long long us = std::max<long long>(wait.count(), 0);
    return l_timeval{static_cast<LONG>(us / 1000000), static_cast<LONG>(us % 1000000)};
}

PWCHAR text(std::wstring& s) { return s.data(); }

// Waits for the whole result of msgid within the handle's limit; its result code.
int await_result(ldap_handle* ld, ULONG msgid)
{
    // Without a recorded limit the wait passed on is null, and the call waits until the result
    // arrives.
    const std::optional<std::chrono::microseconds> limit = request_time_limit(ld);
    message_ptr message;
    const int type = result(ld, static_cast<int>(msgid), true, limit ? &*limit : nullptr, message);
    // Type 0 is an elapsed limit. The request is still outstanding then, so it is abandoned and a
    // late answer is not kept for an id that nobody awaits.
    if (type == 0) {
        abandon(ld, static_cast<int>(msgid));
        return LDAP_TIMEOUT;
    }
    if (type < 0 || !message) {
        const int code = last_result_code(ld);
        // A failed wait must not read as success, even when the last error code says so.
        return code != LDAP_SUCCESS ? code : LDAP_OTHER;
    }
    int code = LDAP_OTHER;
    const int rc = parse_result(ld, message.get(), code);
    // If the message could not be parsed, that failure is returned; otherwise the code the server
    // sent.
    return rc != LDAP_SUCCESS ? rc : code;
}

int send_mods(ldap_handle* ld, const std::string& dn, const std::vector<modification>& mods,
              const control_list& controls, bool add_entry, int& msgid)
{
    std::vector<std::wstring> types;
    // The outer vectors get their full size here, so that the pointers stored in list stay valid
    // through the loop. The value bytes themselves remain in mods.
    std::vector<std::vector<berval>> bervals(mods.size());
    std::vector<std::vector<berval*>> pointers(mods.size());
    std::vector<LDAPModW> list(mods.size());
    for (const auto& m : mods) types.push_back(Widen(m.type));
    for (size_t i = 0; i < mods.size(); ++i) {
        for (const auto& v : mods[i].values) {
            berval b{};
            b.bv_len = static_cast<ULONG>(v.size());
            b.bv_val = reinterpret_cast<char*>(const_cast<uint8_t*>(v.data()));
            bervals[i].push_back(b);
        }
        // Pointers are taken after the last push into bervals[i], which could have moved the
        // earlier ones.
        for (auto& b : bervals[i]) pointers[i].push_back(&b);
        pointers[i].push_back(nullptr);
        // An add marks each attribute as added. A modify replaces the whole set of values, so a
        // modification without values removes the attribute. LDAP_MOD_BVALUES has the values read
        // by length, which lets binary data with zero bytes through.
        list[i].mod_op = static_cast<ULONG>((add_entry ? LDAP_MOD_ADD : LDAP_MOD_REPLACE) | LDAP_MOD_BVALUES);
        list[i].mod_type = types[i].data();
        list[i].mod_bvalues = pointers[i].data();
    }
    std::vector<LDAPModW*> list_pointers;
    for (auto& m : list) list_pointers.push_back(&m);
    list_pointers.push_back(nullptr);
    control_array array(controls);
    std::wstring target = Widen(dn);
    ULONG id = 0;
    const ULONG rc = add_entry ? ldap_add_extW(ld, text(target), list_pointers.data(), array.get(), nullptr, &id)
                               : ldap_modify_extW(ld, text(target), list_pointers.data(), array.get(), nullptr, &id);
    // Stays 0 when the request could not be sent.
    msgid = static_cast<int>(id);
    return static_cast<int>(rc);
}

} // namespace

int search(ldap_handle* ld, const std::string& base, int scope, const std::string& filter, char** attributes,
           const control_list& controls, uint32_t time_limit, int& msgid)
{
    control_array array(controls);
    wide_names names(attributes);
    std::wstring wide_base = Widen(base), wide_filter = Widen(filter);
    ULONG id = 0;
    // Returns once the request is sent; success here says nothing yet about the search itself. The
    // zero before the controls asks for values as well as names, the one after time_limit sets no
    // size limit.
    const ULONG rc = ldap_search_extW(ld, text(wide_base), static_cast<ULONG>(scope), text(wide_filter), names.get(), 0,
                                      array.get(), nullptr, time_limit, 0, &id);
    msgid = static_cast<int>(id);
    return static_cast<int>(rc);
}

int search_sync(ldap_handle* ld, const std::string& base, int scope, const std::string& filter, char** attributes,
                const control_list& controls, uint32_t time_limit, message_ptr& result)
{
    control_array array(controls);
    wide_names names(attributes);
    std::wstring wide_base = Widen(base), wide_filter = Widen(filter);
    l_timeval limit{static_cast<LONG>(time_limit), 0};
    LDAPMessage* raw = nullptr;
    const ULONG rc = ldap_search_ext_sW(ld, text(wide_base), static_cast<ULONG>(scope), text(wide_filter), names.get(),
                                        0, array.get(), nullptr, &limit, 0, &raw);
    // Taken over whatever the code is, since a search that ends in an error can still have
    // returned a message to free.
    result.reset(raw);
    return static_cast<int>(rc);
}

int result(ldap_handle* ld, int msgid, bool all, const std::chrono::microseconds* wait, message_ptr& message)
{
    l_timeval limit{};
    if (wait) limit = as_timeval(*wait);
    LDAPMessage* raw = nullptr;
    // A null limit waits without end. The return is -1 for an error, 0 when the limit ran out,
    // otherwise the type of the message.
    const ULONG type = ldap_result(ld, static_cast<ULONG>(msgid), all ? LDAP_MSG_ALL : LDAP_MSG_ONE,
                                   wait ? &limit : nullptr, &raw);
    message.reset(raw);
    return type == static_cast<ULONG>(-1) ? -1 : static_cast<int>(type);
}

void abandon(ldap_handle* ld, int msgid) { ldap_abandon(ld, static_cast<ULONG>(msgid)); }

int last_result_code(ldap_handle*)
{
    // The API keeps this code per thread, not per handle: read it on the thread of the failed
    // call, before another LDAP call.
    return static_cast<int>(LdapGetLastError());
}

int parse_result(ldap_handle* ld, ldap_message* message, int& code, const char* control_oid,
                 std::vector<uint8_t>* value, bool* found)
{
    PLDAPControlW* controls = nullptr;
    ULONG server_code = LDAP_OTHER;
    // Two results come back: the return value tells whether parsing worked, code what the server
    // answered. FALSE leaves the message with the caller.
    const ULONG rc = ldap_parse_resultW(ld, message, &server_code, nullptr, nullptr, nullptr,
                                        control_oid ? &controls : nullptr, FALSE);
    code = static_cast<int>(server_code);
    if (found) *found = false;
    if (rc == LDAP_SUCCESS && control_oid && controls) {
        const std::wstring oid = Widen(control_oid);
        for (PLDAPControlW* c = controls; *c; ++c) {
            // The first control with this name is used; later ones are not looked at.
            if (!(*c)->ldctl_oid || oid != (*c)->ldctl_oid) continue;
            const auto* bytes = reinterpret_cast<const uint8_t*>((*c)->ldctl_value.bv_val);
            if (value) {
                // A control without a value counts as found and leaves value empty.
                if (bytes) value->assign(bytes, bytes + (*c)->ldctl_value.bv_len);
                else value->clear();
            }
            if (found) *found = true;
            break;
        }
    }
    // The array belongs to the API's allocator and is freed even when nothing in it matched.
    if (controls) ldap_controls_freeW(controls);
    return static_cast<int>(rc);
}

void read_entries(ldap_handle* ld, ldap_message* message, entry_reader& reader)
{
    for (LDAPMessage* e = ldap_first_entry(ld, message); e; e = ldap_next_entry(ld, e)) {
        PWCHAR dn = ldap_get_dnW(ld, e);
        // The reader gets the entry's name first, then its attributes, until the next call of
        // entry. A name that could not be read arrives as an empty string.
        reader.entry(dn ? Narrow(dn) : std::string());
        if (dn) ldap_memfreeW(dn);
        BerElement* ber = nullptr;
        for (PWCHAR name = ldap_first_attributeW(ld, e, &ber); name; name = ldap_next_attributeW(ld, e, ber)) {
            berval** values = ldap_get_values_lenW(ld, e, name);
            reader.attribute(Narrow(name), values);
            // Freed as soon as the reader returns, so a reader must copy the values it wants to
            // keep.
            if (values) ldap_value_free_len(values);
            ldap_memfreeW(name);
        }
        if (ber) ber_free(ber, 0);
    }
}

void append_values(berval** values, std::vector<std::string>& out)
{
    // Copied by length, so zero bytes inside a value survive. A null array adds nothing.
    for (berval** v = values; v && *v; ++v) out.emplace_back((*v)->bv_val, (*v)->bv_len);
}

int add(ldap_handle* ld, const std::string& dn, const std::vector<modification>& mods, const control_list& controls,
        int& msgid)
{
    return send_mods(ld, dn, mods, controls, true, msgid);
}

int modify(ldap_handle* ld, const std::string& dn, const std::vector<modification>& mods,
           const control_list& controls, int& msgid)
{
    return send_mods(ld, dn, mods, controls, false, msgid);
}

int delete_entry(ldap_handle* ld, const std::string& dn, const control_list& controls)
{
    control_array array(controls);
    std::wstring target = Widen(dn);
    ULONG id = 0;
    const ULONG rc = ldap_delete_extW(ld, text(target), array.get(), nullptr, &id);
    // A request that was not sent has no id to wait for, so its code is returned at once.
    return rc != LDAP_SUCCESS ? static_cast<int>(rc) : await_result(ld, id);
}

int rename(ldap_handle* ld, const std::string& dn, const std::string& new_rdn, const std::string& new_parent)
{
    std::wstring target = Widen(dn), rdn = Widen(new_rdn), parent = Widen(new_parent);
    ULONG id = 0;
    // An empty new_parent leaves the entry under its present parent. TRUE drops the old name's
    // value: after cn=a is renamed to cn=b, the value a is gone from cn.
    const ULONG rc = ldap_rename_extW(ld, text(target), text(rdn), parent.empty() ? nullptr : text(parent), TRUE,
                                      nullptr, nullptr, &id);
    return rc != LDAP_SUCCESS ? static_cast<int>(rc) : await_result(ld, id);
}

int unbind(ldap_handle* ld)
{
    {
        std::lock_guard lock(g_limits_lock);
        // Erased before the handle is freed: a new handle could get the same address, and its
        // limit would be the one removed.
        g_limits.erase(ld);
    }
    return static_cast<int>(ldap_unbind_s(ld));
}

int set_time_limits(ldap_handle* ld, uint32_t seconds)
{
    std::lock_guard lock(g_limits_lock);
    g_limits[ld] = seconds;
    return LDAP_SUCCESS;
}

std::optional<std::chrono::microseconds> request_time_limit(ldap_handle* ld)
{
    std::lock_guard lock(g_limits_lock);
    const auto it = g_limits.find(ld);
    if (it == g_limits.end()) return std::nullopt;
    return std::chrono::seconds(it->second);
}

std::string error_string(int code)
{
    // The text is the API's own static string and is not freed.
    const PWCHAR text = ldap_err2stringW(static_cast<ULONG>(code));
    return text ? Narrow(text) : std::string();
}

} // namespace client
} // namespace LdapHelper
