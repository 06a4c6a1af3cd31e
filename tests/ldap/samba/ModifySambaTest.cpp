// Adding, changing, deleting and renaming entries, and their security
// descriptors, against the Samba AD DC. Everything happens below a
// container of the test's own, removed with its subtree at the end.

#include <algorithm>

#include "Fixture.h"
#include "ldap/SecurityDescriptor.h"
#include "support/Guid.h"
#include "support/Sid.h"

using namespace LdapHelper;
using fixture::wide;

namespace {

// Gives each test a container of its own on the server. SetUp() creates it, the tests build their
// DNs below it with child(), and TearDown() removes it with whatever is left inside, so a test
// need not clean up after itself, even when it fails halfway.
class SambaModify : public testing::Test {
protected:
    void SetUp() override
    {
        session = fixture::admin_password_session();
        // The process id and the test's name together keep runs that share the server at the same
        // time from working in one container.
        area = u"CN=LdapTest-" + torva::from_utf8(std::to_string(getpid())) + u"-" +
               torva::from_utf8(testing::UnitTest::GetInstance()->current_test_info()->name()) + u"," +
               wide("QUILLORY_SECDOM_DN");
        // A run that was killed may have left a container of this name, since process ids come
        // round again. Without removing it, the add below would fail on an existing entry.
        if (session->open_object(area.c_str(), {})) session->remove_object(area.c_str());
        const object_ptr c = session->add_object(area.c_str(), u"container");
        c->commit();
    }
    void TearDown() override
    {
        // TearDown() also runs after a failed SetUp(), when there may be no session yet or no
        // container, so both are checked first.
        if (session && session->open_object(area.c_str(), {})) session->remove_object(area.c_str());
    }

    // Puts the relative name in front of the container's DN, as DNs are written from the entry
    // upwards.
    std::u16string child(const std::u16string& rdn) const { return rdn + u"," + area; }

    // Fetches a new object from the server, so a check on it proves what was stored and not what
    // the written object remembers. Null means that there is no such entry; an empty list asks for
    // all attributes.
    object_ptr reread(const std::u16string& dn, const attribute_list& attrs = {})
    {
        return session->open_object(dn.c_str(), attrs);
    }

    session_ptr session;
    std::u16string area;
};

// A SID in binary form, 28 bytes. It is stored through CSid and compared byte for byte when read
// back.
const uint8_t kSid[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0xC7, 0x35, 0x3A, 0x42,
                        0x8E, 0x6B, 0x74, 0x84, 0x55, 0xA1, 0xAE, 0xC6, 0x4D, 0x04, 0, 0};

} // namespace

TEST_F(SambaModify, AddWithEveryKindOfValue)
{
    TraceCapture capture;
    const std::u16string dn = child(u"CN=oms1");
    // The zeros at the start and end, and the byte that is no valid text, would expose any step
    // that handles the value as a string or stops at a zero.
    const std::vector<uint8_t> blob{0x00, 0x01, 0x41, 0xFF, 0x0A, 0x00};
    const object_ptr o = session->add_object(dn.c_str(), u"velmoraTWOMS");
    EXPECT_TRUE(o->is_new());
    o->set_values(u"velmoraTWOMSSID", attr_value(torva::CSid(kSid, sizeof kSid)));
    o->set_values(u"velmoraTWProductVersionMajor", attr_value(int32_t(-5)));
    // Written here with "Tw" and read back below with "TW": attribute names in LDAP do not depend
    // on case.
    o->set_values(u"velmoraTwProductLicense",
                  attr_value(std::vector<std::u16string>{u"L-1", u"\u041b\u0438\u0446\u0435\u043d\u0437\u0438\u044f", u"L-3"}));
    o->set_values(u"velmoraTWOMSCertificate", attr_value(blob));
    // Wrapped in std::u16string on purpose, for this form is stored with a terminating zero, while
    // the plain literal given to the next attribute is stored without one.
    o->set_values(u"velmoraTWOMSMailSettings", attr_value(std::u16string(u"<mail a=\"1\"/>")));
    o->set_values(u"velmoraTWOMSUAFilter", attr_value(u"single"));
    o->remove_attribute(u"velmoraTWOMSShedule");  // nothing to remove on a new entry
    o->commit();
    // A successful commit turns the new entry into an existing one with nothing pending, so a
    // later commit of the same object sends changes instead of adding it again.
    EXPECT_FALSE(o->is_new());
    EXPECT_FALSE(o->is_modified());
    EXPECT_EQ(o->get_values(u"velmoraTWProductVersionMajor").as_int(), -5);

    const object_ptr back = reread(dn);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_values(u"velmoraTWOMSSID").data(), std::vector<uint8_t>(kSid, kSid + sizeof kSid));
    EXPECT_EQ(back->get_values(u"velmoraTWProductVersionMajor").as_int(), -5);
    auto licences = back->get_values(u"velmoraTWProductLicense").as_strings();
    // LDAP does not promise the order of an attribute's values, so they are sorted before the
    // comparison. The Cyrillic one comes last because its first letter has a higher code than "L".
    std::sort(licences.begin(), licences.end());
    EXPECT_EQ(licences, (std::vector<std::u16string>{u"L-1", u"L-3", u"\u041b\u0438\u0446\u0435\u043d\u0437\u0438\u044f"}));
    EXPECT_EQ(back->get_values(u"velmoraTWOMSCertificate").data(), blob);
    // The owned-string form carries its terminating zero to the server.
    EXPECT_EQ(back->get_values(u"velmoraTWOMSMailSettings").as_string(), u"<mail a=\"1\"/>");
    EXPECT_EQ(back->get_values(u"velmoraTWOMSMailSettings").data().back(), 0);
    EXPECT_EQ(back->get_values(u"velmoraTWOMSUAFilter").data(), (std::vector<uint8_t>{'s', 'i', 'n', 'g', 'l', 'e'}));
    EXPECT_TRUE(back->is_absent(u"velmoraTWOMSShedule"));

    const std::string t = capture.text();
    EXPECT_NE(t.find("[LdapHelper] Add object (dn: " + torva::to_utf8(dn) + ", objectClass: velmoraTWOMS)\r\n"),
              std::string::npos);
    EXPECT_NE(t.find("[LdapHelper] ---> commit(" + torva::to_utf8(dn) + "): ADD\r\n"), std::string::npos);
    // Six values set above plus the objectClass given to add_object(); the attribute removed
    // before the commit is not counted.
    EXPECT_NE(t.find("[LdapHelper] Number of attributes: 7\r\n"), std::string::npos);
    EXPECT_NE(t.find("Attr[1]: velmoraTWOMSCertificate blocks: 1 multi: false\r\n[LdapHelper] Size: 6\nData:\n"
                     "  00 01 41 FF 0A 00"),
              std::string::npos);
    // The attributes are traced in the order of their names with case taken into account.
    // objectClass is 0, and this one comes last, at 6, because the small "w" sorts after the "W"
    // of the others.
    EXPECT_NE(t.find("Attr[6]: velmoraTwProductLicense blocks: 3 multi: true"), std::string::npos);
}

TEST_F(SambaModify, GuidAndBoolValues)
{
    const std::u16string policy = child(u"CN=policy1");
    const torva::GUID guid = torva::CGuid(std::u16string(u"{0A1B2C3D-0009-4E5F-8A9B-0C1D2E3F4A5B}")).GetGuid();
    const object_ptr p = session->add_object(policy.c_str(), u"velmoraTWPolicyObject");
    p->set_values(u"velmoraTWObjectGuid", attr_value(guid));
    p->commit();
    EXPECT_EQ(reread(policy)->get_values(u"velmoraTWObjectGuid").as_guid(), guid);

    // The remainder keeps the number to five digits at most, so the name is never longer than
    // eight characters.
    const std::u16string computer = child(u"CN=qtc" + torva::from_utf8(std::to_string(getpid() % 100000)));
    const object_ptr c = session->add_object(computer.c_str(), u"computer");
    c->set_values(u"velmoraTWComputerfAgent", attr_value(true));
    c->commit();
    EXPECT_TRUE(reread(computer)->get_values(u"velmoraTWComputerfAgent").as_bool());
    // The object that made the entry is used again, so this commit is a change to an existing
    // entry and not a second add.
    c->set_values(u"velmoraTWComputerfAgent", attr_value(false));
    c->commit();
    // The value comes back as the text FALSE, so as_bool() has to look at what it says; taking any
    // value that is present for true would fail here.
    const attr_value flag = reread(computer)->get_values(u"velmoraTWComputerfAgent");
    EXPECT_EQ(flag.as_string(), u"FALSE");
    EXPECT_FALSE(flag.as_bool());
}

TEST_F(SambaModify, ReplaceAndReplaceWithNoValues)
{
    const std::u16string dn = child(u"CN=oms2");
    const object_ptr o = session->add_object(dn.c_str(), u"velmoraTWOMS");
    o->set_values(u"velmoraTWProductLicense", attr_value(std::vector<std::u16string>{u"a", u"b"}));
    o->set_values(u"velmoraTWProductBuild", attr_value(int32_t(1)));
    o->commit();

    // Capturing starts after the entry has been made, so the trace holds the change and not the
    // add.
    TraceCapture capture;
    const object_ptr existing = reread(dn, {u"velmoraTWProductLicense", u"velmoraTWProductBuild"});
    // Setting values replaces the whole list: the entry held "a" and "b" and must end with "c"
    // alone, not with all three.
    existing->set_values(u"velmoraTWProductLicense", attr_value(std::vector<std::u16string>{u"c"}));
    // On an existing entry this is sent as a replace without values, which in LDAP deletes the
    // attribute; the trace shows it as 0 blocks.
    existing->remove_attribute(u"velmoraTWProductBuild");
    EXPECT_FALSE(existing->is_new());
    existing->commit();
    // The object itself must agree with the server after the commit, without being read again.
    EXPECT_TRUE(existing->is_absent(u"velmoraTWProductBuild"));
    EXPECT_EQ(existing->get_values(u"velmoraTWProductLicense").as_strings(), std::vector<std::u16string>{u"c"});

    const object_ptr back = reread(dn);
    EXPECT_EQ(back->get_values(u"velmoraTWProductLicense").as_strings(), std::vector<std::u16string>{u"c"});
    EXPECT_TRUE(back->is_absent(u"velmoraTWProductBuild"));
    const std::string t = capture.text();
    EXPECT_NE(t.find("---> commit(" + torva::to_utf8(dn) + "): REPLACE\r\n"), std::string::npos);
    EXPECT_NE(t.find("Attr[0]: velmoraTWProductBuild blocks: 0 multi: false\r\n[LdapHelper] Remove attribute!\r\n"),
              std::string::npos);

    // Nothing pending: no request and no trace.
    capture.clear();
    back->commit();
    EXPECT_EQ(capture.text(), "");
}

// When the server refuses the commit, the object stays as it was: still new and still holding the
// value that caused the refusal. A commit that cleared its state first would lose the caller's
// data.
TEST_F(SambaModify, FailedCommitKeepsThePendingValues)
{
    const object_ptr o = session->add_object(child(u"CN=bad").c_str(), u"velmoraTWOMS");
    o->set_values(u"noSuchAttributeAnywhere", attr_value(u"x"));
    const std::string text = fixture::failure_text([&] { o->commit(); });
    EXPECT_NE(text.find("Server: localhost:389 User: " + fixture::env().at("QUILLORY_ADMIN_USER") + " Error: "),
              std::string::npos)
        << text;
    EXPECT_TRUE(o->is_new());
    EXPECT_FALSE(o->is_absent(u"noSuchAttributeAnywhere"));
    // The add is refused as a whole, so no entry without the unknown attribute is left behind.
    EXPECT_FALSE(reread(child(u"CN=bad")));
}

TEST_F(SambaModify, TreeDeleteAndRename)
{
    const std::u16string parent = child(u"CN=tree");
    // A parent must exist on the server before a child can be added, so each of the three is
    // committed before the next.
    session->add_object(parent.c_str(), u"container")->commit();
    session->add_object((u"CN=leaf," + parent).c_str(), u"container")->commit();
    session->add_object((u"CN=deeper,CN=leaf," + parent).c_str(), u"container")->commit();

    // Rename in place, then move below another parent.
    session->rename_object((u"CN=leaf," + parent).c_str(), (u"CN=renamed," + parent).c_str());
    EXPECT_FALSE(reread(u"CN=leaf," + parent));
    // The entry below the renamed one is looked up to show that a rename takes the whole subtree
    // along.
    ASSERT_TRUE(reread(u"CN=deeper,CN=renamed," + parent));
    // The new place is directly below the test's container, out of the parent's reach, so deleting
    // the parent later does not touch it.
    session->rename_object((u"CN=renamed," + parent).c_str(), (u"CN=moved," + area).c_str());
    EXPECT_TRUE(reread(u"CN=deeper,CN=moved," + area));
    // A one-component new DN keeps the parent.
    session->rename_object((u"CN=moved," + area).c_str(), u"CN=moved2");
    EXPECT_TRUE(reread(u"CN=moved2," + area));

    TraceCapture capture;
    session->remove_object(parent.c_str());
    // This is the removal that has to take a subtree: the entry still has "deeper" below it, while
    // the parent above was left without children by the move.
    session->remove_object((u"CN=moved2," + area).c_str());
    EXPECT_FALSE(reread(parent));
    EXPECT_FALSE(reread(u"CN=deeper,CN=moved2," + area));
    EXPECT_NE(capture.text().find("[LdapHelper] Remove object: " + torva::to_utf8(parent) + "\r\n"), std::string::npos);

    const std::string missing =
        fixture::failure_text([&] { session->remove_object((u"CN=gone," + area).c_str()); });
    EXPECT_NE(missing.find("Error: No such object (0x20)., Code: 32, File: "), std::string::npos) << missing;
    // A null DN is reported as invalid DN syntax, code 34, and the call fails like any other
    // refused request.
    const std::string no_dn = fixture::failure_text([&] { session->remove_object(nullptr); });
    EXPECT_NE(no_dn.find("Error: Invalid DN syntax (0x22)., Code: 34"), std::string::npos) << no_dn;
    const std::string rename_missing = fixture::failure_text(
        [&] { session->rename_object((u"CN=gone," + area).c_str(), (u"CN=gone2," + area).c_str()); });
    EXPECT_NE(rename_missing.find("Code: 32"), std::string::npos) << rename_missing;
    EXPECT_NE(capture.text().find("ldap_rename_ext_s: 00000020 No such object"), std::string::npos);
}

// Reads a descriptor, adds one entry to its DACL, writes just the DACL back and reads again. The
// entry must be there, and the owner must be unchanged.
TEST_F(SambaModify, SecurityDescriptorRoundTrip)
{
    const std::u16string dn = child(u"CN=sd");
    session->add_object(dn.c_str(), u"container")->commit();

    // Searches ask for owner, group and DACL.
    const object_ptr o = reread(dn, {u"nTSecurityDescriptor"});
    ASSERT_TRUE(o);
    const CSecurityDesc sd = o->get_sd();
    EXPECT_TRUE(sd.IsSelfRelative());
    EXPECT_FALSE(sd.owner().empty());
    EXPECT_FALSE(sd.group().empty());
    ASSERT_TRUE(sd.dacl_present());
    ASSERT_TRUE(sd.dacl());
    // The search asks for owner, group and DACL but not for the SACL, so none may appear here.
    EXPECT_FALSE(sd.sacl_present());

    // Add an ACE granting Authenticated Users (S-1-5-11) read property.
    TAbsoluteSD parts = sd.GetAbsoluteParts();
    TAcl dacl = *sd.dacl();
    const std::vector<uint8_t> users{1, 1, 0, 0, 0, 0, 0, 5, 11, 0, 0, 0};
    TAce ace;
    ace.type = 0;  // ACCESS_ALLOWED
    ace.flags = 0;
    // The body starts with the 32-bit access mask, lowest byte first, so 0x10 stands in front; the
    // SID of the trustee follows directly.
    ace.body = {0x10, 0x00, 0x00, 0x00};  // ADS_RIGHT_DS_READ_PROP
    ace.body.insert(ace.body.end(), users.begin(), users.end());
    dacl.aces.insert(dacl.aces.begin(), ace);
    parts.dacl = dacl.to_bytes();
    // With the protected bit cleared, the DACL goes on taking inherited entries from the parent.
    // The cast is needed because ~ works on an int and would give a wider, negative number.
    parts.control &= static_cast<uint16_t>(~SE_DACL_PROTECTED);

    TraceCapture capture;
    // The flags limit the write to the DACL; owner and group travel in the descriptor but are not
    // to be changed.
    o->set_sd(CSecurityDesc(parts), DACL_SECURITY_INFORMATION);
    o->commit();
    EXPECT_NE(capture.text().find("Attr[0]: nTSecurityDescriptor blocks: 1 multi: false"), std::string::npos);

    const CSecurityDesc after = reread(dn, {u"nTSecurityDescriptor"})->get_sd();
    const std::optional<TAcl> after_dacl = after.dacl();
    ASSERT_TRUE(after_dacl);
    const auto& aces = after_dacl->aces;
    // The server may add inherited entries or put them in another order, so the entry is searched
    // for by type, mask and SID, not expected at the front where it was inserted.
    EXPECT_NE(std::find_if(aces.begin(), aces.end(), [&](const TAce& a) { return a.type == 0 && a.body == ace.body; }),
              aces.end());
    EXPECT_EQ(after.owner(), sd.owner());
}

TEST_F(SambaModify, GetSdWithoutTheAttributeIsAFatalError)
{
    TraceCapture capture;
    // Asking for cn alone gives an object without a descriptor, the state that get_sd() must
    // refuse instead of returning an empty one.
    const object_ptr o = reread(area, {u"cn"});
    ASSERT_TRUE(o);
    const std::string text = fixture::failure_text([&] { o->get_sd(); });
    // 2147500037 is 0x80004005, the general failure code of Windows, which the trace below shows
    // in hexadecimal.
    EXPECT_EQ(text.rfind("Fatal error SD, Code: 2147500037, File: ", 0), 0u) << text;
    const std::string t = capture.text();
    const auto first = t.find("[LdapHelper] get_sd: Not read SD!\r\n");
    ASSERT_NE(first, std::string::npos);
    // The search starts where the first message was found, so the code must be traced after the
    // reason.
    EXPECT_NE(t.find("[LdapHelper] get_sd: 80004005\r\n", first), std::string::npos);
}
