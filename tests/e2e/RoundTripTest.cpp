// Backup, restore onto an emptied security domain, backup again: the two
// files hold the same units, value for value.

#include "E2eFixture.h"

using namespace e2e;

// Adds nothing to the base class; it gives these tests a suite name of their own.
class RoundTripE2e : public ChangingE2eTest {};

// The second backup reads what the restore wrote, so a value lost or altered on the way shows up
// as a difference between the two files.
TEST_F(RoundTripE2e, RestoreOntoAnEmptiedSecurityDomainGivesTheSameBackup)
{
    const std::string first = Backup("first.qbk");
    const TBackup a = ReadBackup(first);

    // Every object of the four containers goes; the containers stay.
    for (const auto& [type, key] : kTypes)
        for (const auto& [k, object] : ServerObjects(type))
            Sh("ldapdelete -N -Q -Y GSSAPI -H ldap://localhost '" + Narrow(object.dn) + "'");
    // An object left over here would later pass for a restored one, so the test stops if any type
    // still has objects.
    for (const auto& [type, key] : kTypes) ASSERT_TRUE(ServerObjects(type).empty()) << Narrow(type);
    for (const std::string& container : {kComputers, kPolicies, kOmsContainer, kOus}) EXPECT_TRUE(Exists(container));

    const TRun restore = Quillory({"-r", "-f", first});
    ASSERT_EQ(restore.code, 0) << restore.out << Trace();
    EXPECT_NE(restore.out.find("\nRestore started\nRestore completed"), std::string::npos) << restore.out;

    const TBackup b = ReadBackup(Backup("second.qbk"));
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.domain, b.domain);
    std::set<bcp::EType> typesCompared;
    for (const auto& [type, key] : kTypes) {
        // The key sets must be equal before the units are compared: the lookup of the same id in
        // the second file throws if it is missing.
        ASSERT_EQ(Keys(a, type), Keys(b, type)) << Narrow(type);
        EXPECT_EQ(a.counts.at(type), b.counts.at(type)) << Narrow(type);
        for (const auto& [id, unitA] : a.units.at(type)) {
            const bcp::CUnit& unitB = b.units.at(type).at(id);
            EXPECT_EQ(unitA.m_name, unitB.m_name);
            // Goes through the schema's attributes and not the unit's own, so an attribute missing
            // from just one of the two files is noticed. Missing from both is accepted and
            // skipped.
            for (const auto& [name, info] : Schema717().at(type).attributes) {
                const auto va = unitA.m_attributes.find(name), vb = unitB.m_attributes.find(name);
                ASSERT_EQ(va == unitA.m_attributes.end(), vb == unitB.m_attributes.end()) << Narrow(name);
                if (va == unitA.m_attributes.end()) continue;
                // The text form is compared first for a readable message; the check after it
                // compares the stored values themselves.
                EXPECT_EQ(Narrow(TextOf(info.type, va->second)), Narrow(TextOf(info.type, vb->second)))
                    << Narrow(type) << " " << Narrow(id) << " " << Narrow(name);
                EXPECT_TRUE(va->second == vb->second) << Narrow(type) << " " << Narrow(id) << " " << Narrow(name);
                // A value with no blocks is empty and does not count as a real one.
                if (va->second.blocks() > 0) typesCompared.insert(info.type);
            }
        }
    }
    // Every attribute type took part with a real value.
    EXPECT_EQ(typesCompared.size(), 7u);
    // The computers' licences, spelt with a lower-case w in the schema.
    const bcp::CUnit& computer = a.units.at(u"computer").at(Wide(kSidBase + "2001"));
    // Keys of the attribute map are matched letter by letter, so the schema's spelling is needed
    // here. The query to the server below uses a capital W, as LDAP attribute names ignore case.
    EXPECT_EQ(computer.m_attributes.at(u"velmoraTwProductLicense").as_strings(),
              (std::vector<std::u16string>{u"AGENT-LIC-01", u"AGENT-LIC-02"}));
    EXPECT_EQ(Value(kComputer1, u"velmoraTWProductLicense").as_strings(),
              (std::vector<std::u16string>{u"AGENT-LIC-01", u"AGENT-LIC-02"}));
}
