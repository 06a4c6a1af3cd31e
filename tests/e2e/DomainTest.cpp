// Backups of a directory with two security domains and with none.

#include <filesystem>

#include "E2eFixture.h"

using namespace e2e;

// Changes how many security domains the directory has, and checks which one a backup uses and how
// it ends when there is none. Both tests alter the live server and then run the tool; the base
// fixture reseeds before and after each, so the changes do not reach other tests.
class DomainE2e : public ChangingE2eTest {};

TEST_F(DomainE2e, TwoSecurityDomainsTheFirstFoundIsUsedWithAWarning)
{
    const std::string second = "DC=Second,DC=Tarnwick";
    // In LDIF a double colon marks a base64 value, here the GUID's bytes. The container comes
    // second because its parent must exist first.
    Modify("dn: " + second + "\nchangetype: add\nobjectClass: top\nobjectClass: domain\nobjectClass: domainDNS\n"
           "velmoraTWObjectGuid:: " + GuidB64("{11111111-2222-4333-8444-555555555555}") +
           "\nvelmoraTWDomainName: Second Domain\n\n"
           "dn: CN=Computers," + second + "\nchangetype: add\nobjectClass: container\n\n");
    // The order in which the server lists the domains, as the tool asks for them.
    const auto listed = Session()->search(
        LdapHelper::search_request(nullptr, LdapHelper::SCOPE_ONELEVEL, std::u16string(u"(objectClass=domainDNS)")), {});
    ASSERT_EQ(listed.size(), 2u);
    // The server decides the order, so the expected domain is taken from its answer and not fixed.
    const std::u16string first = listed.front()->get_dn();

    const std::string file = Backup("two.qbk");
    EXPECT_NE(Trace().find("[1] [bcp::CLdsStorage::GetDomainInfo] There are more than one domainDNS found in LDS. Use "
                           "first. There can be only one!"),
              std::string::npos)
        << Trace();
    const TBackup backup = ReadBackup(file);
    EXPECT_EQ(backup.domain.dn, first);
    EXPECT_EQ(backup.domain.name, first == Wide(second) ? u"Second Domain" : u"Tarnwick Security Domain");
    // The units are those below the domain used.
    for (const auto& [type, key] : kTypes) {
        // If the second domain is listed first, these sets are empty, as it holds just an empty
        // container.
        std::set<std::u16string> keys;
        for (const auto& [k, o] : ServerObjects(type, first)) keys.insert(k);
        EXPECT_EQ(Keys(backup, type), keys) << Narrow(type);
    }
}

TEST_F(DomainE2e, NoSecurityDomainFailsBeforeAnyUnitIsReadAndLeavesNoFile)
{
    TreeDelete(kSecDom);
    ASSERT_FALSE(Exists(kSecDom));
    const std::string file = Path("none.qbk");
    const TRun run = Quillory({"-b", "-f", file});
    // The session itself opens here, so the code is 2 and not the 10 of a failed connection.
    EXPECT_EQ(run.code, 2) << run.out;
    EXPECT_NE(run.out.find("\nBackup started"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\nBackup completed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nArgument Exception!\n"), std::string::npos) << run.out;
    const std::string trace = Trace();
    EXPECT_NE(trace.find("[1] [bcp::CLdsStorage::GetDomainInfo] domainDNS not found!"), std::string::npos) << trace;
    EXPECT_NE(trace.find("[2] [wmain] Exception: "), std::string::npos) << trace;
    EXPECT_EQ(trace.find("[bcp::CLdsStorage::GetCurrent]"), std::string::npos) << "a unit type was read";
    EXPECT_FALSE(std::filesystem::exists(file)) << "a failed backup left a file behind";
}
