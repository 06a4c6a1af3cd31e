// Searches, open_object and schema GUIDs against the Samba AD DC.

#include <algorithm>

#include "Fixture.h"
#include "support/Guid.h"

using namespace LdapHelper;
using fixture::wide;

namespace {

// The tests in this suite share one session, opened once before the first test and dropped after
// the last. They only read from the directory, so none depends on what another did or on the order
// they run in. A test added here must keep to that: a change to the directory would be visible to
// the others through the same session.
class SambaSearch : public testing::Test {
protected:
    static void SetUpTestSuite() { s_session = fixture::ticket_session(); }
    static void TearDownTestSuite() { s_session.reset(); }

    // LDAP promises no order for the entries of a result, so the names are sorted before any
    // comparison. Two searches that find the same entries then give equal vectors, and a duplicate
    // would still show as a difference.
    static std::vector<std::u16string> dns(const object_list& objects)
    {
        std::vector<std::u16string> out;
        for (const auto& o : objects) out.push_back(o->get_dn());
        std::sort(out.begin(), out.end());
        return out;
    }

    static inline session_ptr s_session;
    // Built anew for each test, since gtest constructs a fresh fixture object every time. The
    // order of these two members matters: members are initialised as declared, and policies
    // appends secdom.
    const std::u16string secdom = wide("QUILLORY_SECDOM_DN");
    const std::u16string policies = u"CN=Policies,CN=Tarnwick 5.0 Configuration," + secdom;
};

} // namespace

TEST_F(SambaSearch, RootEntryAndOpenObject)
{
    // A null DN reads the server's root entry, whose own DN is the empty string.
    const object_ptr root = s_session->open_object(nullptr, {u"defaultNamingContext", u"configurationNamingContext"});
    ASSERT_TRUE(root);
    EXPECT_EQ(root->get_dn(), u"");
    EXPECT_EQ(root->get_values(u"defaultNamingContext").as_string(), u"DC=Tarnwick");
    EXPECT_EQ(root->get_values(u"configurationNamingContext").as_string(), u"CN=Configuration,DC=Tarnwick");
    // An AD server's root entry also carries this attribute. It is absent here because only the
    // names passed to open_object are fetched.
    EXPECT_TRUE(root->is_absent(u"schemaNamingContext"));

    const object_ptr domain = s_session->open_object(secdom.c_str(), {u"objectClass", u"dc"});
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->get_dn(), secdom);
    // objectClass holds the whole class chain of the entry, so the test looks for a member and not
    // for a single value at a fixed position.
    const auto classes = domain->get_values(u"objectClass").as_strings();
    EXPECT_NE(std::find(classes.begin(), classes.end(), u"domainDNS"), classes.end());
    EXPECT_FALSE(domain->is_new());
    EXPECT_FALSE(domain->is_modified());

    // An empty (not null) DN reads the default naming context's entry.
    const object_ptr nc = s_session->open_object(u"", {u"objectClass"});
    ASSERT_TRUE(nc);
    EXPECT_EQ(nc->get_dn(), u"DC=Tarnwick");

    TraceCapture capture;
    // An entry that does not exist gives a null pointer, not an exception, whether the DN lies
    // inside the server's tree or in a domain it does not hold.
    EXPECT_FALSE(s_session->open_object((u"CN=NoSuchEntry," + secdom).c_str(), {}));
    EXPECT_FALSE(s_session->open_object(u"CN=Nothing,DC=Elsewhere", {}));
    // Quiet: traced, but not as a failure that raises.
    EXPECT_NE(capture.text().find("ldap_search_ext_s: 00000020 No such object (msg = "), std::string::npos);
}

TEST_F(SambaSearch, EachScope)
{
    const filter_map policy{{u"objectClass", u"velmoraTWPolicyObject"}};
    // A base search tests the container alone. It is not a policy object, so the class filter
    // gives 0, while the empty filter map on the next line matches whatever the entry is and gives
    // 1.
    EXPECT_EQ(s_session->search(search_request(policies.c_str(), SCOPE_BASE, policy), {}).size(), 0u);
    EXPECT_EQ(s_session->search(search_request(policies.c_str(), SCOPE_BASE, filter_map{}), {}).size(), 1u);
    // A scope the protocol does not know is sent as a base search.
    EXPECT_EQ(s_session->search(search_request(policies.c_str(), 3, filter_map{}), {}).size(), 1u);

    const object_list one = s_session->search(search_request(policies.c_str(), SCOPE_ONELEVEL, policy), {u"cn"});
    EXPECT_EQ(one.size(), 3u);
    // The leading comma makes this a test for entries below the container: the container's own DN
    // starts with this text but has no comma before it.
    for (const auto& o : one) EXPECT_NE(o->get_dn().find(u"," + policies), std::u16string::npos);

    // Below the security domain: the three policies, nothing of other classes.
    const object_list sub = s_session->search(search_request(secdom.c_str(), SCOPE_SUBTREE, policy), {u"cn"});
    EXPECT_EQ(dns(sub), dns(one));
    // The policies lie three levels below the security domain (configuration, Policies, policy),
    // so a search one level deep must miss them all.
    EXPECT_EQ(s_session->search(search_request(secdom.c_str(), SCOPE_ONELEVEL, policy), {}).size(), 0u);

    // Two filter terms: a policy by its cn.
    const object_list by_cn = s_session->search(
        search_request(secdom.c_str(), SCOPE_SUBTREE,
                       filter_map{{u"objectClass", u"velmoraTWPolicyObject"},
                                  {u"cn", filter_value(u"{0A1B2C3D-0002-4E5F-8A9B-0C1D2E3F4A5B}", true)}}),
        {});
    ASSERT_EQ(by_cn.size(), 1u);
    // rfind with position 0 tries only the start of the string, so this reads as "starts with".
    // The same idiom is used for the error texts.
    EXPECT_EQ(by_cn[0]->get_dn().rfind(u"CN={0A1B2C3D-0002-4E5F-8A9B-0C1D2E3F4A5B},", 0), 0u);
}

TEST_F(SambaSearch, StarBaseIsTheRootEntryAndEmptyBaseTheRootDn)
{
    // The search base is not read like the DN of open_object. Here "*" names the root entry and
    // null the default naming context; in open_object null is the root entry and an empty string
    // the naming context. Swapping the two conventions reads a different entry without any error.
    const object_list root = s_session->search(search_request(u"*", SCOPE_BASE, filter_map{}), {u"defaultNamingContext"});
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0]->get_dn(), u"");
    EXPECT_EQ(root[0]->get_values(u"defaultNamingContext").as_string(), u"DC=Tarnwick");

    TraceCapture capture;
    const object_list nc = s_session->search(search_request(nullptr, SCOPE_BASE, filter_map{}), {});
    ASSERT_EQ(nc.size(), 1u);
    EXPECT_EQ(nc[0]->get_dn(), u"DC=Tarnwick");
    // The trace shows the request after its defaults are filled in: the null base has become
    // DC=Tarnwick and the empty filter map (objectClass=*).
    EXPECT_NE(capture.text().find("---> LdapSession::search(root[0] = DC=Tarnwick, scope = 0, filter = (objectClass=*))"),
              std::string::npos);
    EXPECT_NE(capture.text().find("LdapSession::search return 1 objects"), std::string::npos);

    // A one-level search of the naming context stays in it: no referrals.
    const object_list top = s_session->search(search_request(nullptr, SCOPE_ONELEVEL, filter_map{}), {u"cn"});
    const auto names = dns(top);
    EXPECT_NE(std::find(names.begin(), names.end(), secdom), names.end());
}

TEST_F(SambaSearch, MissingBaseGivesAnEmptyList)
{
    TraceCapture capture;
    // This overload takes the filter as ready LDAP text. A missing base is an ordinary empty
    // result that leaves only a trace line, so a caller who must tell "no base" from "no match"
    // cannot do so from the list.
    EXPECT_TRUE(s_session->search(search_request((u"OU=Missing," + secdom).c_str(), SCOPE_SUBTREE, u"(cn=*)"), {}).empty());
    EXPECT_NE(capture.text().find("ldap_search_ext_s: 00000020 No such object"), std::string::npos);
}

TEST_F(SambaSearch, BadFilterRaisesWithTheSessionText)
{
    const std::string text = fixture::failure_text(
        [&] { s_session->search(search_request(secdom.c_str(), SCOPE_BASE, u"(cn=unbalanced"), {}); });
    // The filter lacks its closing parenthesis. The library's code is -7, shown as unsigned 32
    // bits: 0xFFFFFFF9 in hex and 4294967289, which is 2^32 - 7, in decimal. The match ends at
    // "File: " since the source path after it depends on the build.
    EXPECT_EQ(text.rfind("Server: localhost:389 User: TARNWICK\\Administrator Error: Bad search filter (0xFFFFFFF9)., "
                         "Code: 4294967289, File: ",
                         0),
              0u)
        << text;
}

TEST_F(SambaSearch, ValuesComeBackRawAndNamesMatchAnyCase)
{
    const std::u16string oms = u"CN=S-1-5-21-1111111111-2222222222-3333333333-1101,CN=Operational Management Servers,"
                               u"CN=Tarnwick 5.0 Configuration," + secdom;
    // Asked for in another spelling; the server answers in the schema's.
    const object_ptr o = s_session->open_object(oms.c_str(), {u"velmoraTwProductLicense", u"velmoraTWOMSSID",
                                                              u"velmoraTWProductBuild", u"velmoraTWOMSCertificate"});
    ASSERT_TRUE(o);
    const attr_value licences = o->get_values(u"velmoraTwProductLicense");
    // One block per value: the attribute holds three licences, which is also what makes multi()
    // true.
    EXPECT_EQ(licences.blocks(), 3u);
    EXPECT_TRUE(licences.multi());
    const auto texts = licences.as_strings();
    // The markup characters and quotes must arrive exactly as stored, since escaping them is no
    // business of the search.
    EXPECT_NE(std::find(texts.begin(), texts.end(), u"LIC-0003 <&> \"q\" 'a'"), texts.end());
    // The request said Tw and this lookup says TW, yet both find the same value; the upper-case
    // form on the next line does too.
    EXPECT_EQ(o->get_values(u"velmoraTWProductLicense"), licences);
    EXPECT_FALSE(o->is_absent(u"VELMORATWPRODUCTLICENSE"));
    EXPECT_EQ(o->get_values(u"velmoraTWProductBuild").as_int(), 4321);
    // 28 bytes is the size of a binary SID with five sub-authorities, as in the entry's CN: 8
    // bytes of header and authority plus 5 * 4.
    EXPECT_EQ(o->get_values(u"velmoraTWOMSSID").data().size(), 28u);
    // at() throws if fewer than 256 bytes came back. The byte 0xFF never occurs in UTF-8, so it
    // survives only if the value was not passed through a text conversion.
    EXPECT_EQ(o->get_values(u"velmoraTWOMSCertificate").data().at(255), 0xFF);
}

TEST_F(SambaSearch, SchemaGuids)
{
    TraceCapture capture;
    const schema_guid_map guids =
        s_session->get_schema_guids({u"cn", u"computer", u"velmoraTWProductLicense", u"noSuchAttribute", u"c*"});
    // The counts are asserted first because at() throws on a missing key. Attributes and classes
    // are looked up by the same call: cn is an attribute, computer a class.
    ASSERT_EQ(guids.count(u"cn"), 1u);
    EXPECT_EQ(torva::CGuid(guids.at(u"cn")).toString(), u"{BF96793F-0DE6-11D0-A285-00AA003049E2}");
    ASSERT_EQ(guids.count(u"computer"), 1u);
    EXPECT_EQ(torva::CGuid(guids.at(u"computer")).toString(), u"{BF967A86-0DE6-11D0-A285-00AA003049E2}");
    ASSERT_EQ(guids.count(u"velmoraTWProductLicense"), 1u);
    EXPECT_NE(guids.at(u"velmoraTWProductLicense"), torva::GUID{});
    EXPECT_EQ(guids.count(u"noSuchAttribute"), 0u);
    // "*" is escaped: no attribute is named c*.
    EXPECT_EQ(guids.count(u"c*"), 0u);
    // \2A is the filter escape for "*", whose character code is 0x2A. Unescaped, the term would be
    // a prefix match and bring back every schema name that starts with c.
    EXPECT_NE(capture.text().find("filter = (lDAPDisplayName=c\\2A))"), std::string::npos);
    EXPECT_TRUE(s_session->get_schema_guids({}).empty());
}
