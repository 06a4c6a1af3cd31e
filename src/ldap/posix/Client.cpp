// The layer's client calls over libldap: its strings are UTF-8 already.

#include "ldap/Client.h"

#include <sys/time.h>

#include <lber.h>
#include <ldap.h>

#include "ldap/posix/ControlArray.h"

namespace LdapHelper {

void msg_deleter::operator()(ldap_message* m) const { ldap_msgfree(m); }

control_array::control_array(const control_list& controls)
{
    for (const request_control* c : controls) {
        if (!c || c->empty()) continue;
        LDAPControl control{};
        control.ldctl_oid = const_cast<char*>(c->oid.c_str());
        control.ldctl_value.bv_len = c->value.size();
        control.ldctl_value.bv_val =
            c->value.empty() ? nullptr : reinterpret_cast<char*>(const_cast<uint8_t*>(c->value.data()));
        control.ldctl_iscritical = c->critical ? 1 : 0;
        m_controls.push_back(control);
    }
    for (auto& c : m_controls) m_pointers.push_back(&c);
    m_pointers.push_back(nullptr);
}

namespace client {

namespace {

timeval as_timeval(std::chrono::microseconds wait)
{
    const long long us = std::max<long long>(wait.count(), 0);
    return timeval{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

// The values of one attribute as the pointer array both clients hand out.
struct value_pointers {
    std::vector<berval*> pointers;

    berval** over(berval* values)
    {
        pointers.clear();
        for (berval* v = values; v && v->bv_val; ++v) pointers.push_back(v);
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

std::vector<LDAPMod> make_mods(const std::vector<modification>& mods, int op,
                               std::vector<std::vector<berval>>& bervals, std::vector<std::vector<berval*>>& pointers)
{
    std::vector<LDAPMod> out(mods.size());
    bervals.resize(mods.size());
    pointers.resize(mods.size());
    for (size_t i = 0; i < mods.size(); ++i) {
        for (const auto& v : mods[i].values)
            bervals[i].push_back(berval{v.size(), reinterpret_cast<char*>(const_cast<uint8_t*>(v.data()))});
        for (auto& b : bervals[i]) pointers[i].push_back(&b);
        pointers[i].push_back(nullptr);
        out[i].mod_op = op | LDAP_MOD_BVALUES;
        out[i].mod_type = const_cast<char*>(mods[i].type.c_str());
        out[i].mod_bvalues = pointers[i].data();
    }
    return out;
}

template <class Send>
int send_mods(const std::vector<modification>& mods, int op, Send send)
{
    std::vector<std::vector<berval>> bervals;
    std::vector<std::vector<berval*>> pointers;
    std::vector<LDAPMod> list = make_mods(mods, op, bervals, pointers);
    std::vector<LDAPMod*> list_pointers;
    for (auto& m : list) list_pointers.push_back(&m);
    list_pointers.push_back(nullptr);
    return send(list_pointers.data());
}

} // namespace

int search(ldap_handle* ld, const std::string& base, int scope, const std::string& filter, char** attributes,
           const control_list& controls, uint32_t time_limit, int& msgid)
{
    control_array array(controls);
    timeval limit{static_cast<time_t>(time_limit), 0};
    return ldap_search_ext(ld, base.c_str(), scope, filter.c_str(), attributes, 0, array.get(), nullptr, &limit, 0,
                           &msgid);
}

int search_sync(ldap_handle* ld, const std::string& base, int scope, const std::string& filter, char** attributes,
                const control_list& controls, uint32_t time_limit, message_ptr& result)
{
    control_array array(controls);
    timeval limit{static_cast<time_t>(time_limit), 0};
    LDAPMessage* raw = nullptr;
    const int rc = ldap_search_ext_s(ld, base.c_str(), scope, filter.c_str(), attributes, 0, array.get(), nullptr,
                                     &limit, 0, &raw);
    result.reset(raw);
    return rc;
}

int result(ldap_handle* ld, int msgid, bool all, const std::chrono::microseconds* wait, message_ptr& message)
{
    timeval limit{};
    if (wait) limit = as_timeval(*wait);
    LDAPMessage* raw = nullptr;
    const int type = ldap_result(ld, msgid, all ? LDAP_MSG_ALL : LDAP_MSG_ONE, wait ? &limit : nullptr, &raw);
    message.reset(raw);
    return type;
}

void abandon(ldap_handle* ld, int msgid) { ldap_abandon_ext(ld, msgid, nullptr, nullptr); }

int last_result_code(ldap_handle* ld)
{
    int code = LDAP_OTHER;
    ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
    return code;
}

int parse_result(ldap_handle* ld, ldap_message* message, int& code, const char* control_oid,
                 std::vector<uint8_t>* value, bool* found)
{
    LDAPControl** controls = nullptr;
    const int rc = ldap_parse_result(ld, message, &code, nullptr, nullptr, nullptr, control_oid ? &controls : nullptr, 0);
    if (found) *found = false;
    if (rc != LDAP_SUCCESS || !control_oid) {
        if (controls) ldap_controls_free(controls);
        return rc;
    }
    if (LDAPControl* c = ldap_control_find(control_oid, controls, nullptr)) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c->ldctl_value.bv_val);
        if (value) {
            if (bytes) value->assign(bytes, bytes + c->ldctl_value.bv_len);
            else value->clear();
        }
        if (found) *found = true;
    }
    ldap_controls_free(controls);
    return rc;
}

void read_entries(ldap_handle* ld, ldap_message* message, entry_reader& reader)
{
    value_pointers pointers;
    for (LDAPMessage* e = ldap_first_entry(ld, message); e; e = ldap_next_entry(ld, e)) {
        // One pass over the entry: the DN, then each attribute with its
        // values, as the BER decoder meets them.
        BerElement* ber = nullptr;
        berval text{};
        if (ldap_get_dn_ber(ld, e, &ber, &text) == LDAP_SUCCESS && text.bv_val)
            reader.entry(std::string_view(text.bv_val, text.bv_len));
        else
            reader.entry({});
        if (!ber) continue;
        berval name{};
        berval* values = nullptr;
        while (ldap_get_attribute_ber(ld, e, ber, &name, &values) == LDAP_SUCCESS && name.bv_val) {
            reader.attribute(std::string_view(name.bv_val, name.bv_len), values ? pointers.over(values) : nullptr);
            if (values) ber_memfree(values);
            values = nullptr;
        }
        ber_free(ber, 0);
    }
}

void append_values(berval** values, std::vector<std::string>& out)
{
    for (berval** v = values; v && *v; ++v) out.emplace_back((*v)->bv_val, (*v)->bv_len);
}

int add(ldap_handle* ld, const std::string& dn, const std::vector<modification>& mods, const control_list& controls,
        int& msgid)
{
    control_array array(controls);
    return send_mods(mods, LDAP_MOD_ADD,
                     [&](LDAPMod** list) { return ldap_add_ext(ld, dn.c_str(), list, array.get(), nullptr, &msgid); });
}

int modify(ldap_handle* ld, const std::string& dn, const std::vector<modification>& mods,
           const control_list& controls, int& msgid)
{
    control_array array(controls);
    return send_mods(mods, LDAP_MOD_REPLACE, [&](LDAPMod** list) {
        return ldap_modify_ext(ld, dn.c_str(), list, array.get(), nullptr, &msgid);
    });
}

int delete_entry(ldap_handle* ld, const std::string& dn, const control_list& controls)
{
    control_array array(controls);
    return ldap_delete_ext_s(ld, dn.c_str(), array.get(), nullptr);
}

int rename(ldap_handle* ld, const std::string& dn, const std::string& new_rdn, const std::string& new_parent)
{
    return ldap_rename_s(ld, dn.c_str(), new_rdn.c_str(), new_parent.empty() ? nullptr : new_parent.c_str(), 1,
                         nullptr, nullptr);
}

int unbind(ldap_handle* ld) { return ldap_unbind_ext_s(ld, nullptr, nullptr); }

int set_time_limits(ldap_handle* ld, uint32_t seconds)
{
    const timeval limit{static_cast<time_t>(seconds), 0};
    const int rc = ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit);
    return rc != LDAP_OPT_SUCCESS ? rc : ldap_set_option(ld, LDAP_OPT_TIMEOUT, &limit);
}

std::optional<std::chrono::microseconds> request_time_limit(ldap_handle* ld)
{
    timeval* api = nullptr;
    if (ldap_get_option(ld, LDAP_OPT_TIMEOUT, &api) != LDAP_OPT_SUCCESS || !api) return std::nullopt;
    const auto limit = std::chrono::seconds(api->tv_sec) + std::chrono::microseconds(api->tv_usec);
    ldap_memfree(api);
    return limit;
}

std::string error_string(int code)
{
    const char* text = ldap_err2string(code);
    return text ? text : "";
}

} // namespace client
} // namespace LdapHelper
