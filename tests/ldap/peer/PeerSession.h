#pragma once
// A session of the LDAP layer on the scripted peer.

#include <gtest/gtest.h>

#include <ldap.h>

#include <memory>
#include <string>

#include "ldap/LdapSession.h"

namespace peer {

// A session on the peer without a bind (the peer needs none), with the
// connection options and time limits a session always has.
inline std::unique_ptr<LdapHelper::LdapSession> peer_session(uint32_t port)
{
    LDAP* ld = nullptr;
    EXPECT_EQ(ldap_initialize(&ld, ("ldap://127.0.0.1:" + std::to_string(port)).c_str()), LDAP_SUCCESS);
    const int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    auto s = std::make_unique<LdapHelper::LdapSession>(ld, LdapHelper::server_info{u"127.0.0.1", port, port, u""},
                                                       false, u"peer-user");
    EXPECT_EQ(LdapHelper::client::set_time_limits(ld, s->search_timeout()), LDAP_OPT_SUCCESS);
    s->set_root_dn(u"DC=Tarnwick");
    return s;
}

} // namespace peer
