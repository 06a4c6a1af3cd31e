#include "storage/SecurityDomain.h"

#include "ldap/Search.h"
#include "model/BackupHelper.h"
#include "support/Guard.h"

namespace bcp {

using torva::Guard;

// The failures keep naming BackupHelper as their source: their texts are
// part of what the tool prints.
std::u16string GetDomainID(const LdapHelper::session_ptr& session)
{
    using namespace LdapHelper;
    const object_list found =
        session->search(search_request(u"DC=Tarnwick", SCOPE_ONELEVEL,
                                       filter_map{{u"objectClass", filter_value(u"domainDNS", true)}}),
                        {u"velmoraTWObjectGuid"});
    if (found.empty())
        Guard::ThrowArgumentException(u"DC=Tarnwick", u"Object not found", GUARD_SOURCE("BackupHelper", "GetDomainID"));
    return StringFromGuid(found.front()->get_values(u"velmoraTWObjectGuid").as_guid());
}

std::u16string GetDomainDN(const LdapHelper::session_ptr& session)
{
    using namespace LdapHelper;
    const torva::GUID guid = GuidFromString(GetDomainID(session));
    const std::u16string filter = u"(&(objectClass=domainDNS)(velmoraTWObjectGuid=" + escape_guid(guid) + u"))";
    // Only the DN is used; one small attribute keeps the entry short.
    const object_list found = session->search(search_request(nullptr, SCOPE_SUBTREE, filter), {u"velmoraTWObjectGuid"});
    if (found.empty())
        Guard::ThrowInvalidOperationException(u"Security domain not found. Perhaps it has not yet been created.",
                                              GUARD_SOURCE("BackupHelper", "GetDomainDN"));
    return found.front()->get_dn();
}

} // namespace bcp
