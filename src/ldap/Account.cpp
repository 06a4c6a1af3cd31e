#include "ldap/Account.h"

namespace LdapHelper {

account_name split_user(const std::u16string& text)
{
    if (const size_t slash = text.find(u'\\'); slash != std::u16string::npos) {
        return {text.substr(slash + 1), text.substr(0, slash)};
    }
    if (const size_t at = text.find(u'@'); at != std::u16string::npos) {
        return {text.substr(0, at), text.substr(at + 1)};
    }
    return {text, {}};
}

} // namespace LdapHelper
