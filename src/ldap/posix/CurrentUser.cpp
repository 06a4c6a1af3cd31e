#include "ldap/CurrentUser.h"

#include <krb5.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ldap/Errors.h"
#include "support/Text.h"

namespace LdapHelper {

namespace {

// "REALM\user" of the default cache's principal; false when there is no
// cache or it holds no principal. A fresh context each time, so that a
// changed KRB5CCNAME is seen.
bool kerberos_user(std::string& result)
{
    krb5_context ctx = nullptr;
    if (krb5_init_context(&ctx) != 0) return false;
    krb5_ccache cache = nullptr;
    krb5_principal principal = nullptr;
    krb5_error_code rc = krb5_cc_default(ctx, &cache);
    const char* cacheName = cache ? krb5_cc_get_name(ctx, cache) : nullptr;
    const std::string cacheText = cacheName ? cacheName : "";
    if (rc == 0) rc = krb5_cc_get_principal(ctx, cache, &principal);
    if (rc == 0) {
        trace(u"krb5_cc_get_principal::ok, Cache: %S", cacheText);
        char* user = nullptr;
        if (krb5_unparse_name_flags(ctx, principal, KRB5_PRINCIPAL_UNPARSE_NO_REALM, &user) == 0) {
            const krb5_data* realm = krb5_princ_realm(ctx, principal);
            result.assign(realm->data, realm->length);
            result += '\\';
            result += user;
            krb5_free_unparsed_name(ctx, user);
        } else {
            rc = KRB5_PARSE_MALFORMED;
        }
        krb5_free_principal(ctx, principal);
    } else {
        trace(u"krb5_cc_get_principal(Cache: %S)::failed, Err: %X", cacheText, static_cast<uint32_t>(rc));
    }
    if (cache) krb5_cc_close(ctx, cache);
    krb5_free_context(ctx);
    return rc == 0;
}

// The host name up to its first dot.
std::string short_host_name()
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return {};
    std::string name(host);
    return name.substr(0, name.find('.'));
}

// "<short host name>\<user>" of the real user id; false when it has no
// passwd entry.
bool local_user(std::string& result)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_name) return false;
    const std::string domain = short_host_name();
    result = domain.empty() ? std::string(found->pw_name) : domain + '\\' + found->pw_name;
    return true;
}

} // namespace

uint32_t GetCurUserName(std::u16string& name)
{
    uint32_t error = 0;
    std::string result;
    try {
        if (!kerberos_user(result) && !local_user(result)) {
            result.clear();
            error = ERROR_NONE_MAPPED;
        }
        const std::u16string wide = torva::from_utf8(result);
        trace(u"GetCurUserName: %ls", wide);
        name = wide;
    } catch (const std::bad_alloc&) {
        return 8;  // ERROR_NOT_ENOUGH_MEMORY
    }
    return error;
}

} // namespace LdapHelper
