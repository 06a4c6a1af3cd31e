// Security descriptors of entries, and schemaIDGUIDs by display name.

#include <span>

#include "ldap/Errors.h"
#include "ldap/LdapObject.h"
#include "ldap/LdapSession.h"
#include "ldap/SecurityDescriptor.h"
// Last: on Windows its macros would change the names of the headers above.
#include "ldap/ClientLibrary.h"

namespace LdapHelper {

namespace {

constexpr auto HR_FAIL = static_cast<uint32_t>(torva::E_FAIL);
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr const char16_t* SD_ATTRIBUTE = u"nTSecurityDescriptor";

} // namespace

// Reads the descriptor from the entry's attribute and returns it self-relative. Errors that carry
// an HRESULT, such as a malformed ACL, keep their code; anything else becomes HR_FAIL.
CSecurityDesc LdapObject::get_sd()
{
    try {
        const attr_value value = get_values(SD_ATTRIBUTE);
        if (!value.data().empty()) {
            CSecurityDesc sd{std::span<const uint8_t>(value.data())};
            // Going absolute drops the block as received, and the copy below serializes the parts
            // again. The result therefore has the layout of serialize, whatever order the server
            // used.
            sd.MakeAbsolute();
            return CSecurityDesc(sd);
        }
        trace_error(u"get_sd: Not read SD!");
        // Not a _com_error: this raise lands in catch (...) below and leaves as "Fatal error SD".
        LDAP_RAISE(ERROR_INVALID_DATA, "Error read SD");
    } catch (const torva::_com_error& e) {
        const auto hr = static_cast<uint32_t>(e.Error());
        trace_error(u"get_sd: %0.08X", hr);
        LDAP_RAISE(hr, "Error SD");
    } catch (...) {
        trace_error(u"get_sd: %0.08X", HR_FAIL);
        LDAP_RAISE(HR_FAIL, "Fatal error SD");
    }
}

void LdapObject::set_sd(const CSecurityDesc& sd, uint32_t flags)
{
    // With flags of 0 the control from an earlier call stays in force.
    if (flags != 0) {
        std::lock_guard lock(m_lock);
        // Should building the new control throw, the object is left with an empty control and not
        // with the old flags.
        m_control = request_control{};
        m_control = make_sd_flags_control(flags);
    }
    try {
        // The parameter is const, so the conversion works on a copy.
        CSecurityDesc copy(sd);
        copy.MakeSelfRelative();
        const std::vector<uint8_t> bytes = copy.GetSelfRelativeBytes();
        const uint32_t length = copy.GetLength();
        set_values(SD_ATTRIBUTE, attr_value(std::min<size_t>(length, bytes.size()), bytes.data()));
    } catch (const torva::_com_error& e) {
        const auto hr = static_cast<uint32_t>(e.Error());
        trace_error(u"set_sd: %0.08X", hr);
        LDAP_RAISE(hr, "Error SD");
    } catch (...) {
        trace_error(u"set_sd: %0.08X", HR_FAIL);
        LDAP_RAISE(HR_FAIL, "Fatal error SD");
    }
}

schema_guid_map LdapSession::get_schema_guids(const std::vector<std::u16string>& names)
{
    // A null DN opens the root entry, which names the schema partition.
    const object_ptr root = open_object(nullptr, {u"schemaNamingContext"});
    if (!root) {
        // The root entry was readable when the session opened; now it is not.
        trace_error(u"Root object not found: %08X %s", LDAP_NO_SUCH_OBJECT, ldap_error_text(LDAP_NO_SUCH_OBJECT));
        // The code raised is insufficient access, while the text is that of no such object.
        LDAP_RAISE(LDAP_INSUFFICIENT_ACCESS, get_error_text(LDAP_NO_SUCH_OBJECT));
    }
    const std::u16string schema_dn = root->get_values(u"schemaNamingContext").as_string();
    schema_guid_map guids;
    // One subtree search for each name, using the first hit. Names that are not found are left out
    // of the result, so callers must expect missing keys.
    for (const std::u16string& name : names) {
        // Escaping makes characters such as * in a name match literally.
        const filter_map filter{{u"lDAPDisplayName", filter_value(name.c_str(), true)}};
        const object_list found = search(search_request(schema_dn.c_str(), SCOPE_SUBTREE, filter), {u"schemaIDGUID"});
        if (!found.empty()) guids[name] = found.front()->get_values(u"schemaIDGUID").as_guid();
    }
    return guids;
}

} // namespace LdapHelper
