#pragma once
// The account a user text names, as the binds of both clients take it.

#include <string>

namespace LdapHelper {

struct account_name {
    std::u16string user;
    std::u16string domain;
};

// "DOMAIN\user" splits at the first backslash; else "user@domain" at the
// first at-sign; else the whole text is the user.
account_name split_user(const std::u16string& text);

} // namespace LdapHelper
