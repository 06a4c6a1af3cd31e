#pragma once
// What the tests against the directory-server fixture need: the fixture's
// description and sessions on it.

#include <gtest/gtest.h>

#include <string>

#include "../../fixtures/samba/FixtureEnv.h"
#include "../TestSupport.h"
#include "../TraceCapture.h"
#include "ldap/Errors.h"
#include "ldap/Session.h"
#include "support/Text.h"

namespace fixture {

using samba_fixture::env;

inline std::u16string wide(const std::string& key) { return torva::from_utf8(env().at(key)); }

inline LdapHelper::server_info dc()
{
    return {wide("QUILLORY_LDAP_HOST"), 389, 636, u""};
}

// A session with the fixture's Kerberos ticket.
inline LdapHelper::session_ptr ticket_session(bool ssl = false)
{
    return LdapHelper::open_session(dc(), ssl, nullptr, nullptr);
}

// A session bound with the test user's name and password.
inline LdapHelper::session_ptr admin_password_session(bool ssl = false)
{
    return LdapHelper::open_session(dc(), ssl, wide("QUILLORY_ADMIN_USER").c_str(),
                                    wide("QUILLORY_ADMIN_PASSWORD").c_str());
}

} // namespace fixture
