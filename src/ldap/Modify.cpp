// Session operations on entries: add, tree delete and rename.

#include "ldap/Errors.h"
#include "ldap/LdapObject.h"
#include "ldap/LdapSession.h"
#include "ldap/Rdn.h"
#include "support/Text.h"
// Last: on Windows its macros would change the names of the headers above.
#include "ldap/ClientLibrary.h"

namespace LdapHelper {

namespace {

// Creates, deletes and renames directory entries. Adding only prepares an object in memory, and
// its pending objectClass makes a later commit create the entry; deleting and renaming each send
// one blocking request and raise on any result but success. Renaming first cuts the new DN into
// its leading component and its parent, since the server takes the two apart.
std::u16string trim_blanks(const std::u16string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == u' ') ++begin;
    // A trailing blank that is escaped belongs to the value.
    while (end > begin && text[end - 1] == u' ' && !(end >= begin + 2 && text[end - 2] == u'\\')) --end;
    return text.substr(begin, end - begin);
}

} // namespace

// Scans for the first '=' and the first separator outside quotes and escapes. For "CN=Smith\,
// John,OU=Staff" equals is 2 and end is 15, so the value is "Smith\, John", backslash kept, and
// the parent is "OU=Staff".
rdn_split split_first_rdn(const std::u16string& dn)
{
    rdn_split out;
    size_t equals = std::u16string::npos;
    size_t end = dn.size();
    bool quoted = false;
    for (size_t i = 0; i < dn.size(); ++i) {
        const char16_t c = dn[i];
        if (c == u'\\') {
            ++i;  // the escaped character (or first hex digit) is part of the value
            continue;
        }
        if (c == u'"') quoted = !quoted;
        else if (!quoted && c == u'=' && equals == std::u16string::npos) equals = i;
        else if (!quoted && (c == u',' || c == u';')) {
            end = i;
            break;
        }
    }
    // Without a type=value component the parser fails: no RDN, no parent.
    if (equals == std::u16string::npos || equals > end) return out;
    out.type = trim_blanks(dn.substr(0, equals));
    out.value = trim_blanks(dn.substr(equals + 1, end - equals - 1));
    // With an empty type or value, ok stays false although the other fields may be filled, so
    // callers must test ok first.
    out.ok = !out.type.empty() && !out.value.empty();
    if (end < dn.size()) out.parent = dn.substr(end + 1);
    return out;
}

object_ptr LdapSession::add_object(const char16_t* dn, const char16_t* objectClass)
{
    trace(u"Add object (dn: %s, objectClass: %s)", dn ? dn : u"NULL", objectClass ? objectClass : u"");
    try {
        auto obj = std::make_shared<LdapObject>(m_handle, this, dn ? std::u16string(dn) : std::u16string());
        const attr_value value(objectClass);
        obj->store_read_value(u"objectClass", value);
        // The pending copy is what makes the object count as new; the read copy alone would not.
        obj->set_values(u"objectClass", value);
        return obj;
    } catch (const std::exception&) {
        trace_error(u"LdapSession::add_object: %0.8X %s", LAYER_NO_MEMORY, ldap_error_text(LAYER_NO_MEMORY));
        LDAP_RAISE(LAYER_NO_MEMORY, get_error_text(LAYER_NO_MEMORY));
    }
}

object_ptr LdapSession::existing_object(const char16_t* dn)
{
    return std::make_shared<LdapObject>(m_handle, this, dn ? std::u16string(dn) : std::u16string());
}

void LdapSession::remove_object(const char16_t* dn)
{
    trace(u"Remove object: %s", dn ? dn : u"NULL");
    if (!dn) LDAP_RAISE(LDAP_INVALID_DN_SYNTAX, get_error_text(LDAP_INVALID_DN_SYNTAX));
    const request_control tree_delete = make_tree_delete_control();
    const std::string target = torva::to_utf8(dn);
    const int rc = client::delete_entry(m_handle, target, {&tree_delete});
    if (rc != LDAP_SUCCESS) {
        trace_error(u"ldap_delete_ext_s: %0.8X %s", rc, ldap_error_text(rc));
        LDAP_RAISE(rc, get_error_text(rc));
    }
}

void LdapSession::rename_object(const char16_t* old_dn, const char16_t* new_dn)
{
    std::lock_guard lock(m_lock);
    trace(u"Rename object(old_dn: %s new_dn: %s)", old_dn, new_dn);
    const rdn_split split = split_first_rdn(new_dn ? new_dn : u"");
    const std::u16string new_rdn = split.ok ? split.type + u"=" + split.value : std::u16string();
    const std::string old_text = torva::to_utf8(old_dn ? old_dn : u"");
    const std::string rdn_text = torva::to_utf8(new_rdn);
    const std::string parent_text = torva::to_utf8(split.parent);
    // An empty parent keeps the entry where it is.
    const int rc = client::rename(m_handle, old_text, rdn_text, parent_text);
    if (rc != LDAP_SUCCESS) {
        trace_error(u"ldap_rename_ext_s: %0.8X %s", rc, ldap_error_text(rc));
        LDAP_RAISE(rc, get_error_text(rc));
    }
}

} // namespace LdapHelper
