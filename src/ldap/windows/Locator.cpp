// The system's locator, and why it found nothing.

#include "ldap/LdapHelperCfg.h"

#include <windows.h>
#include <dsgetdc.h>
#include <lm.h>
// The layer's own locator function has the name of the system's ANSI one.
#undef DsGetDcName

namespace LdapHelper {

// Asks the system's locator for a server and words the cause when none is found. A null or empty
// domain stands for the computer's own, and success without a name is turned into an error.
uint32_t DsGetDcName(const char16_t* domain, uint32_t flags, std::u16string& dcName)
{
    const std::wstring name = domain && *domain ? std::wstring(domain, domain + std::u16string_view(domain).size())
                                                : std::wstring();
    PDOMAIN_CONTROLLER_INFOW info = nullptr;
    const DWORD rc = DsGetDcNameW(nullptr, name.empty() ? nullptr : name.c_str(), nullptr, nullptr, flags, &info);
    if (rc != ERROR_SUCCESS) return rc;
    const std::wstring_view found = info && info->DomainControllerName ? info->DomainControllerName : L"";
    // Copied before the next line frees the structure that found points into.
    dcName.assign(found.begin(), found.end());
    if (info) NetApiBufferFree(info);
    return dcName.empty() ? ERROR_NO_SUCH_DOMAIN : 0;
}

std::u16string locator_failure_cause(const char16_t*, uint32_t flags, uint32_t, int)
{
    // Only the global catalog flag chooses the text; the domain, the error code and the last
    // argument play no part.
    return flags & DS_GC_SERVER_REQUIRED ? u"the system's locator found no global catalog of this forest"
                                         : u"the system's locator found no domain controller of the domain";
}

} // namespace LdapHelper
