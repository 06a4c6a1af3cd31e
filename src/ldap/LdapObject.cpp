// LdapObject: values of one entry and the commit of its pending changes.

#include "ldap/LdapObject.h"

#include <algorithm>

#include "ldap/Errors.h"
#include "ldap/LdapSession.h"
#include "support/Ascii.h"
#include "support/Format.h"
#include "support/Text.h"
// Last: on Windows its macros would change the names of the headers above.
#include "ldap/ClientLibrary.h"

namespace LdapHelper {

// Keeps one entry's values in two maps: m_read for what the server returned, m_pending for changes
// not yet committed, which win on reading. commit_begin sends all pending changes as one add or
// modify request, commit_end waits for the answer and folds them into m_read, and commit does both
// in turn. The maps share one lock, which is recursive because these methods call each other while
// holding it. hex_dump serves the trace of the values sent.
std::u16string hex_dump(const std::vector<uint8_t>& bytes)
{
    std::u16string out;
    std::u16string chars = u" | ";
    const size_t n = bytes.size();
    for (size_t k = 0; k < n; ++k) {
        if (k > 0 && k % 16 == 0) {
            out += chars;
            out += u"\r\n";
            chars = u" | ";
        }
        static const char16_t digits[] = u"0123456789ABCDEF";
        // Each byte takes three columns, and the first of every eight takes four, which sets the
        // two halves of a line apart.
        out += k % 8 ? u" " : u"  ";
        out += digits[bytes[k] >> 4];
        out += digits[bytes[k] & 0xF];
        chars += bytes[k] >= 32 ? static_cast<char16_t>(bytes[k]) : u'.';
    }
    if (n == 0) return out;
    if (n % 16 != 0) {
        // Pads a short last line with the same column widths, so that its characters line up with
        // those above. Ten bytes leave six columns of three, 18 spaces.
        for (size_t p = n % 16; p < 16; ++p) out += p % 8 == 0 ? u"    " : u"   ";
    }
    out += chars;
    return out;
}

LdapObject::LdapObject(ldap_handle* handle, LdapSession* session, std::u16string dn)
    : m_handle(handle), m_session(session), m_dn(std::move(dn))
{
}

session* LdapObject::get_session() { return m_session; }

bool LdapObject::name_less::operator()(std::u16string_view a, std::u16string_view b) const
{
    return torva::ascii_iless(a, b);
}

attr_value LdapObject::get_values(const char16_t* name)
{
    if (!name) return {};
    std::lock_guard lock(m_lock);
    const std::u16string key(name);
    if (auto it = m_pending.find(key); it != m_pending.end()) return it->second;
    if (auto it = m_read.find(key); it != m_read.end()) return it->second;
    return {};
}

attr_value LdapObject::take_values(const char16_t* name)
{
    if (!name) return {};
    std::lock_guard lock(m_lock);
    const std::u16string_view key(name);
    // A pending value is copied, since the commit still needs it. A read value is moved out and
    // erased, so a second call for the same name finds nothing.
    if (auto it = m_pending.find(key); it != m_pending.end()) return it->second;
    if (auto it = m_read.find(key); it != m_read.end()) {
        attr_value value = std::move(it->second);
        m_read.erase(it);
        return value;
    }
    return {};
}

void LdapObject::set_values(const char16_t* name, const attr_value& value)
{
    if (!name) return;
    std::lock_guard lock(m_lock);
    m_pending[name] = value;
}

void LdapObject::remove_attribute(const char16_t* name) { set_values(name, attr_value(nullptr)); }

bool LdapObject::is_new()
{
    std::lock_guard lock(m_lock);
    // A pending objectClass is what marks an entry as new. commit_end clears the pending values,
    // so after a successful commit later changes go out as modifications.
    return m_pending.count(u"objectClass") != 0;
}

bool LdapObject::is_absent(const char16_t* name)
{
    if (!name) return true;
    std::lock_guard lock(m_lock);
    const std::u16string key(name);
    return m_pending.count(key) == 0 && m_read.count(key) == 0;
}

bool LdapObject::is_modified()
{
    std::lock_guard lock(m_lock);
    return !m_pending.empty();
}

std::u16string LdapObject::get_dn()
{
    std::lock_guard lock(m_lock);
    return m_dn;
}

void LdapObject::store_read_value(const char16_t* name, const attr_value& value)
{
    if (!name) return;
    std::lock_guard lock(m_lock);
    // The latest spelling stays, with the latest value.
    const std::u16string key(name);
    // emplace leaves an existing equal key alone, and assigning would keep the old spelling, so
    // the old entry is erased first.
    m_read.erase(key);
    m_read.emplace(key, value);
}

void LdapObject::adopt_read_value(std::u16string&& name, attr_value&& value)
{
    std::lock_guard lock(m_lock);
    if (auto it = m_read.find(name); it != m_read.end()) m_read.erase(it);
    m_read.emplace(std::move(name), std::move(value));
}

void LdapObject::commit()
{
    commit_begin();
    commit_end();
}

void LdapObject::commit_begin()
{
    const bool is_new_entry = is_new();
    std::lock_guard lock(m_lock);
    if (is_new_entry) {
        // An add request cannot remove anything.
        std::erase_if(m_pending, [](const auto& entry) { return entry.second.blocks() == 0; });
    }
    if (!m_handle || m_pending.empty()) return;

    trace(u"---> commit(%s): %s", m_dn, is_new_entry ? u"ADD" : u"REPLACE");
    trace(u"Number of attributes: %d", m_pending.size());

    // The values of every modification, kept alive until the request is done.
    std::vector<client::modification> mods(m_pending.size());
    size_t i = 0;
    for (const auto& [name, value] : m_pending) {
        client::modification& m = mods[i];
        trace(u"Attr[%d]: %s blocks: %d multi: %s", i, name, value.blocks(), value.multi() ? u"true" : u"false");
        if (!value.data().empty()) {
            const std::vector<uint8_t>& bytes = value.data();
            g_pTraceHandler->Trace(false, trace_text([&] {
                                       return torva::wformat(u"Size: %d\nData:\n%s", bytes.size(), hex_dump(bytes));
                                   }));
        } else {
            trace(u"Remove attribute!");
        }
        m.type = torva::to_utf8(name);
        m.values = value.values();
        ++i;
    }

    const control_list controls{&m_control};
    const std::string dn = torva::to_utf8(m_dn);
    int msgid = -1;
    const int rc = is_new_entry ? client::add(m_handle, dn, mods, controls, msgid)
                                : client::modify(m_handle, dn, mods, controls, msgid);
    if (rc != LDAP_SUCCESS) {
        trace_error(is_new_entry ? u"ldap_add_s: %0.8X %s" : u"ldap_modify_s: %0.8X %s", rc, ldap_error_text(rc));
        LDAP_RAISE(rc, m_session->get_error_text(rc));
    }
    m_msgid = msgid;
    m_sent_new = is_new_entry;
}

void LdapObject::commit_end()
{
    std::lock_guard lock(m_lock);
    if (m_msgid < 0) return;
    const int msgid = m_msgid;
    m_msgid = -1;
    // The handle's limit for synchronous requests bounds the wait, as it
    // bounds a synchronous commit.
    const std::optional<std::chrono::microseconds> limit = client::request_time_limit(m_handle);
    message_ptr result;
    int rc = LDAP_SUCCESS;
    const int got = client::result(m_handle, msgid, true, limit ? &*limit : nullptr, result);
    if (got == 0) {
        client::abandon(m_handle, msgid);
        rc = LDAP_TIMEOUT;
    } else if (got < 0 || !result) {
        rc = client::last_result_code(m_handle);
        if (rc == LDAP_SUCCESS) rc = LDAP_OTHER;
    } else {
        int code = LDAP_OTHER;
        rc = client::parse_result(m_handle, result.get(), code);
        if (rc == LDAP_SUCCESS) rc = code;
    }
    result.reset();
    if (rc != LDAP_SUCCESS) {
        trace_error(m_sent_new ? u"ldap_add_s: %0.8X %s" : u"ldap_modify_s: %0.8X %s", rc, ldap_error_text(rc));
        LDAP_RAISE(rc, m_session->get_error_text(rc));
    }
    for (const auto& [name, value] : m_pending) {
        if (value.blocks() != 0) {
            store_read_value(name.c_str(), value);
        } else {
            // A removed attribute is gone from the entry, whatever its spelling.
            m_read.erase(name);
        }
    }
    m_pending.clear();
}

} // namespace LdapHelper
