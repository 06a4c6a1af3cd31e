// Domain-controller and global-catalog discovery through the system's
// locator.

#include "ldap/LdapHelperCfg.h"

#include <windows.h>
#include <dsgetdc.h>
#include <lm.h>
// The layer's own locator function has the name of the system's ANSI one.
#undef DsGetDcName

#include "ldap/Errors.h"

namespace LdapHelper {

namespace {

// Finds a server through the system's locator and returns its name with the fixed ports for LDAP
// and SSL. The two public getters choose flags and ports, locate makes the call, and a failure is
// raised as an HRESULT: 1355 (0x54B) becomes 0x8007054B.
uint32_t hresult_of(uint32_t win32) { return win32 == 0 ? 0 : 0x80070000u | (win32 & 0xFFFFu); }

server_info locate(const char* site, const char16_t* domain, uint32_t flags, uint32_t port, uint32_t sslPort)
{
    trace(u"%S::DsGetDcName(Domain: %s, Flags: %0.8X)", site, domain && *domain ? domain : u"NULL", flags);
    std::u16string dcName;
    const uint32_t rc = DsGetDcName(domain, flags, dcName);
    if (rc != 0) {
        trace_error(u"%S::DsGetDcName: %0.8X", site, rc);
        // The cause is given before the raise, which leaves the function.
        explain(flags & DS_GC_SERVER_REQUIRED ? u"the system's locator found no global catalog of this forest"
                                              : u"the system's locator found no domain controller of the domain");
        LDAP_RAISE(hresult_of(rc), "DsGetDcName error");
    }
    server_info info;
    // The locator puts two backslashes before the name, which a host name must not have: \\dc1
    // becomes dc1.
    info.server = dcName.starts_with(u"\\\\") ? dcName.substr(2) : dcName;
    info.port = port;
    info.ssl_port = sslPort;
    return info;
}

} // namespace

uint32_t DsGetDcName(const char16_t* domain, uint32_t flags, std::u16string& dcName)
{
    // A null or empty domain is passed as null, which means the computer's own domain.
    const std::wstring name = domain && *domain ? std::wstring(domain, domain + std::u16string_view(domain).size())
                                                : std::wstring();
    PDOMAIN_CONTROLLER_INFOW info = nullptr;
    const DWORD rc = DsGetDcNameW(nullptr, name.empty() ? nullptr : name.c_str(), nullptr, nullptr, flags, &info);
    if (rc != ERROR_SUCCESS) return rc;
    const std::wstring_view found = info && info->DomainControllerName ? info->DomainControllerName : L"";
    dcName.assign(found.begin(), found.end());
    if (info) NetApiBufferFree(info);
    // Success without a name is reported as an error, so callers can rely on a name when they get
    // 0.
    return dcName.empty() ? ERROR_NO_SUCH_DOMAIN : 0;
}

server_info get_ADDC_server(const char16_t* domain, bool force)
{
    // Forcing skips the locator's cached answer, at the cost of a new search.
    const uint32_t flags = DS_RETURN_DNS_NAME | (force ? DS_FORCE_REDISCOVERY : 0);
    return locate("get_ADDC_server", domain, flags, 389, 636);
}

server_info get_ADGC_server(bool force)
{
    // No domain is given: a global catalog serves the whole forest, on ports of its own.
    const uint32_t flags = DS_RETURN_DNS_NAME | DS_GC_SERVER_REQUIRED | (force ? DS_FORCE_REDISCOVERY : 0);
    return locate("get_ADGC_server", nullptr, flags, 3268, 3269);
}

} // namespace LdapHelper
