// Domain-controller and global-catalog discovery: the platform's locator
// asked with the flags of each kind of server, and its failure explained.

#include "ldap/LdapHelperCfg.h"

#include <cerrno>

#include "ldap/Errors.h"
#include "support/ComError.h"

namespace LdapHelper {

namespace {

server_info locate(const char* site, const char16_t* domain, uint32_t flags, uint32_t port, uint32_t sslPort)
{
    trace(u"%S::DsGetDcName(Domain: %s, Flags: %0.8X)", site, domain && *domain ? domain : u"NULL", flags);
    std::u16string dcName;
    const uint32_t rc = DsGetDcName(domain, flags, dcName);
    const int error = errno;
    if (rc != 0) {
        trace_error(u"%S::DsGetDcName: %0.8X", site, rc);
        explain(locator_failure_cause(domain, flags, rc, error));
        LDAP_RAISE(static_cast<uint32_t>(torva::HRESULT_FROM_WIN32(rc)), "DsGetDcName error");
    }
    server_info info;
    info.server = dcName.starts_with(u"\\\\") ? dcName.substr(2) : dcName;
    info.port = port;
    info.ssl_port = sslPort;
    return info;
}

} // namespace

server_info get_ADDC_server(const char16_t* domain, bool force)
{
    const uint32_t flags = DS_RETURN_DNS_NAME | (force ? DS_FORCE_REDISCOVERY : 0);
    return locate("get_ADDC_server", domain, flags, 389, 636);
}

server_info get_ADGC_server(bool force)
{
    const uint32_t flags = DS_RETURN_DNS_NAME | DS_GC_SERVER_REQUIRED | (force ? DS_FORCE_REDISCOVERY : 0);
    return locate("get_ADGC_server", nullptr, flags, 3268, 3269);
}

} // namespace LdapHelper
