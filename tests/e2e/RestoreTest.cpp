// Restores onto a directory whose objects were changed, deleted and added
// since the backup, with each restore flag; a file of another schema version.

#include "E2eFixture.h"

using namespace e2e;

namespace {

// The added objects lie in the same containers as the backed-up ones but have keys the backup
// lacks, which is what makes them excess.
const std::string kAddedComputerSid = kSidBase + "2099";
const std::string kAddedComputer = "CN=" + kAddedComputerSid + "," + kComputers;
const std::string kAddedPolicyGuid = "{0A1B2C3D-0099-4E5F-8A9B-0C1D2E3F4A5B}";
const std::string kAddedPolicy = "CN=" + kAddedPolicyGuid + "," + kPolicies;
// Product objects outside the security domain: no restore may touch them.
const std::string kOutsideContainer = "CN=QuilloryOutside,DC=Tarnwick";
// This SID starts with the same base as those inside the security domain, so only the object's
// place in the tree sets it apart.
const std::string kOutsideComputerSid = kSidBase + "2999";
const std::string kOutsideComputer = "CN=" + kOutsideComputerSid + ",CN=Computers,DC=Tarnwick";
const std::string kOutsidePolicy = "CN={0A1B2C3D-0999-4E5F-8A9B-0C1D2E3F4A5B}," + kOutsideContainer;

} // namespace

// Tests share one pattern: add the outside objects, back up, change the server, restore with some
// flags, then compare the server with the backup as read from the file. The backup has to come
// before ChangeServer, or the changes would be part of what is restored.
class RestoreE2e : public ChangingE2eTest {
protected:
    // The seeding does not know the objects outside the security domain: they go here.
    void SetUp() override
    {
        // The base class may skip the test, so the directory is touched only after it has run and
        // IsSkipped has been asked. Outside objects left by a run that was cut short are removed
        // here, because adding an entry that exists already is refused.
        ChangingE2eTest::SetUp();
        if (!IsSkipped()) RemoveOutsideObjects();
    }
    // Undoes SetUp in reverse order: the outside objects go first, while the base fixture is still
    // in place. A skipped test leaves through the early return without any cleaning up.
    void TearDown() override
    {
        if (IsSkipped()) return;
        RemoveOutsideObjects();
        ChangingE2eTest::TearDown();
    }
    void RemoveOutsideObjects()
    {
        // Each deletion is guarded by Exists, so the method can be called whether or not the
        // objects were added. The computer is a single entry, while the container has a policy
        // below it and needs a tree delete.
        if (Exists(kOutsideComputer)) Sh("ldapdelete -N -Q -Y GSSAPI -H ldap://localhost '" + kOutsideComputer + "'");
        if (Exists(kOutsideContainer)) TreeDelete(kOutsideContainer);
    }

    void AddOutsideObjects()
    {
        // The container has to be the first record, as the policy is created below it and LDAP
        // refuses an entry whose parent does not exist. A blank line ends each record.
        Modify("dn: " + kOutsideContainer + "\nchangetype: add\nobjectClass: container\n\n"
               "dn: " + kOutsidePolicy + "\nchangetype: add\nobjectClass: velmoraTWPolicyObject\n"
               "velmoraTWObjectGuid:: " + GuidB64("{0A1B2C3D-0999-4E5F-8A9B-0C1D2E3F4A5B}") + "\n"
               "velmoraTWPolicyType: outside\n\n"
               "dn: " + kOutsideComputer + "\nchangetype: add\nobjectClass: computer\n"
               "velmoraTWObjectSid:: " + SidB64(kOutsideComputerSid) + "\nvelmoraTWProductBuild: 7\n\n");
    }

    // After the backup: two objects changed (one attribute removed), two
    // deleted, two added, one attribute outside the schema set.
    void ChangeServer()
    {
        // A line with a single dash separates several changes to one object, and a blank line ends
        // the record. The backup's build number 4321 becomes 9999 here and the policy's revision
        // becomes 77; the tests look for these values to tell whether an object was restored or
        // left alone.
        Modify("dn: " + kOms1 + "\nchangetype: modify\nreplace: velmoraTWProductBuild\nvelmoraTWProductBuild: 9999\n-\n"
               "replace: velmoraTWProductLicense\nvelmoraTWProductLicense: CHANGED\n-\n"
               "delete: velmoraTWOMSUAFilter\n\n"
               "dn: " + kPolicy1 + "\nchangetype: modify\nreplace: velmoraTWPolicyRevision\nvelmoraTWPolicyRevision: 77\n\n"
               "dn: " + kComputer1 + "\nchangetype: modify\nreplace: velmoraTwProductLicense\n"
               "velmoraTwProductLicense: ONLY-ONE\n-\nreplace: description\ndescription: outside the schema\n\n"
               "dn: " + kComputer2 + "\nchangetype: delete\n\n"
               "dn: " + kOu2 + "\nchangetype: delete\n\n"
               "dn: " + kAddedComputer + "\nchangetype: add\nobjectClass: computer\n"
               "velmoraTWObjectSid:: " + SidB64(kAddedComputerSid) + "\nvelmoraTWProductBuild: 1\n\n"
               "dn: " + kAddedPolicy + "\nchangetype: add\nobjectClass: velmoraTWPolicyObject\n"
               "velmoraTWObjectGuid:: " + GuidB64(kAddedPolicyGuid) + "\nvelmoraTWPolicyType: added\n\n");
        // Makes sure the changes took hold. Otherwise a restore that did nothing could pass for
        // one that reverted them.
        ASSERT_EQ(Value(kOms1, u"velmoraTWProductBuild").as_string(), u"9999");
        ASSERT_FALSE(Exists(kComputer2));
    }

    // Runs a restore of file with the flags put after the file name, so a flag that takes several
    // operands, such as -o, can stand last.
    TRun Restore(const std::string& file, std::vector<std::string> flags = {})
    {
        std::vector<std::string> args = {"-r", "-f", file};
        args.insert(args.end(), flags.begin(), flags.end());
        return Quillory(args);
    }

    // Expects that both AddOutsideObjects and ChangeServer ran before the restore. The description
    // is on an object inside the domain, but it is not an attribute of the backup's schema, so a
    // restore of that computer has to leave it as ChangeServer set it.
    void ExpectOutsideUntouched()
    {
        EXPECT_TRUE(Exists(kOutsideComputer)) << "a computer outside the security domain was deleted";
        EXPECT_TRUE(Exists(kOutsidePolicy)) << "a policy outside the security domain was deleted";
        EXPECT_EQ(Value(kComputer1, u"description").as_string(), u"outside the schema");
    }

    // The keys of the backup plus or minus some.
    static std::set<std::u16string> With(std::set<std::u16string> keys, const std::string& add = "",
                                         const std::string& remove = "")
    {
        // The set is taken by value, so the caller's keys stay as they are, and an empty string
        // means nothing to add or remove. For example, computers 2001, 2002 and 2003 with 2099
        // added and 2002 removed give 2001, 2003 and 2099.
        if (!add.empty()) keys.insert(Wide(add));
        if (!remove.empty()) keys.erase(Wide(remove));
        return keys;
    }
};

TEST_F(RestoreE2e, DefaultFlagsRevertChangesRecreateDeletedAndKeepAdded)
{
    AddOutsideObjects();
    const std::string file = Backup("before.qbk");
    const TBackup backup = ReadBackup(file);
    ChangeServer();

    const TRun run = Restore(file);
    ASSERT_EQ(run.code, 0) << run.out << Trace();
    // One search text covers all these lines, so it also fixes their order and that nothing is
    // printed between the start and the completion.
    EXPECT_NE(run.out.find("\nDelete excess objects from LDS: false\nSave excess objects from backup: true"
                           "\nIgnore the difference in numbers of schemes: false\n\nRestore started\nRestore completed"),
              std::string::npos)
        << run.out;
    ExpectServerHolds(backup, u"velmoraTWOMS", Keys(backup, u"velmoraTWOMS"));
    // Without -dl the added computer survives, so the expected keys are those of the backup and
    // one more. The deleted computer 2002 is among the backup's keys and must be back.
    ExpectServerHolds(backup, u"computer", With(Keys(backup, u"computer"), kAddedComputerSid));
    ExpectServerHolds(backup, u"organizationalUnit", Keys(backup, u"organizationalUnit"));
    ExpectServerHolds(backup, u"velmoraTWPolicyObject", With(Keys(backup, u"velmoraTWPolicyObject"), kAddedPolicyGuid));
    EXPECT_EQ(Value(kOms1, u"velmoraTWProductBuild").as_string(), u"4321");
    // ChangeServer created this object with build 1, and the file has no unit for it, so there is
    // nothing a restore could write to it.
    EXPECT_EQ(Value(kAddedComputer, u"velmoraTWProductBuild").as_string(), u"1") << "an added object was changed";
    ExpectOutsideUntouched();
}

TEST_F(RestoreE2e, WithoutCreationDeletedObjectsStayDeletedAndOthersAreUpdated)
{
    AddOutsideObjects();
    const std::string file = Backup("before.qbk");
    const TBackup backup = ReadBackup(file);
    ChangeServer();

    // With -cb the restore creates nothing: units of the file with no object on the server are
    // passed over, and objects that exist are still updated.
    const TRun run = Restore(file, {"-cb"});
    ASSERT_EQ(run.code, 0) << run.out << Trace();
    EXPECT_NE(run.out.find("\nSave excess objects from backup: false"), std::string::npos) << run.out;
    EXPECT_FALSE(Exists(kComputer2));
    EXPECT_FALSE(Exists(kOu2));
    // No object of this type was added or deleted, so the keys are the backup's own and only the
    // changed values matter.
    ExpectServerHolds(backup, u"velmoraTWOMS", Keys(backup, u"velmoraTWOMS"));
    // The added computer 2099 stays because -dl is not given, and the deleted 2002 stays away
    // because of -cb.
    ExpectServerHolds(backup, u"computer",
                      With(Keys(backup, u"computer"), kAddedComputerSid, kSidBase + "2002"));
    ExpectServerHolds(backup, u"organizationalUnit", With(Keys(backup, u"organizationalUnit"), "", kOu2Guid));
    ExpectServerHolds(backup, u"velmoraTWPolicyObject", With(Keys(backup, u"velmoraTWPolicyObject"), kAddedPolicyGuid));
    ExpectOutsideUntouched();
}

TEST_F(RestoreE2e, DeletingExcessRemovesAddedObjectsOfTheSecurityDomainOnly)
{
    AddOutsideObjects();
    const std::string file = Backup("before.qbk");
    const TBackup backup = ReadBackup(file);
    ChangeServer();

    const TRun run = Restore(file, {"-dl"});
    ASSERT_EQ(run.code, 0) << run.out << Trace();
    EXPECT_NE(run.out.find("\nDelete excess objects from LDS: true"), std::string::npos) << run.out;
    EXPECT_FALSE(Exists(kAddedComputer));
    EXPECT_FALSE(Exists(kAddedPolicy));
    // The keys need no adjusting here: the added objects are gone and the deleted ones are created
    // again, so each type has to match the file exactly.
    for (const auto& [type, key] : kTypes) ExpectServerHolds(backup, type, Keys(backup, type));
    ExpectOutsideUntouched();
}

TEST_F(RestoreE2e, DeletingExcessWithATypeMissingFromTheFileEmptiesThatType)
{
    AddOutsideObjects();
    // A file without policies: back up a directory that has none.
    for (const auto& [key, object] : ServerObjects(u"velmoraTWPolicyObject"))
        Sh("ldapdelete -N -Q -Y GSSAPI -H ldap://localhost '" + Narrow(object.dn) + "'");
    const std::string file = Backup("no-policies.qbk");
    const TBackup backup = ReadBackup(file);
    // The policy outside the security domain is still on the server at this point, so a count of 0
    // also shows that a backup leaves it out.
    EXPECT_EQ(backup.units.count(u"velmoraTWPolicyObject"), 0u);
    // A separate Python reader lists the storages, since an empty storage would not show in the
    // unit counts above.
    EXPECT_EQ(Sh("/usr/bin/python3 -B '" QUILLORY_SOURCE_DIR "/tests/e2e/read_backup.py' '" + file + "'")
                  .find("storage velmoraTWPolicyObject"),
              std::string::npos)
        << "the file has a storage for a type it holds nothing of";
    // Brings back the policies that the file lacks. The outside objects are not part of the
    // seeding, so they are removed and added again to start from a known state.
    Reseed();
    RemoveOutsideObjects();
    AddOutsideObjects();
    ASSERT_EQ(ServerObjects(u"velmoraTWPolicyObject").size(), 3u);

    const TRun run = Restore(file, {"-dl"});
    ASSERT_EQ(run.code, 0) << run.out << Trace();
    EXPECT_NE(Trace().find("Objects with type velmoraTWPolicyObject are missing in backup file"), std::string::npos);
    // The deletions have their line on standard error and in the trace, after
    // the types the file holds; standard output has the restore's own lines only.
    const std::string err = WithoutSeconds(run.err);
    // The strings form one search text, so the deletion line has to stand directly between the
    // line of the last restored type and the total. Times differ from run to run, which is why
    // they are compared as <s>.
    EXPECT_NE(err.find("quillory: velmoraTWOMS: 2 restored in <s> s (0 created, 0 updated, 2 unchanged)\n"
                       "quillory: velmoraTWPolicyObject: 3 deleted in <s> s\n"
                       "quillory: restored: 0 created, "),
              std::string::npos)
        << run.err;
    EXPECT_NE(WithoutSeconds(Trace()).find("velmoraTWPolicyObject: 3 deleted in <s> s"), std::string::npos);
    const std::string echoEnd = "\nIgnore the difference in numbers of schemes: false\n";
    ASSERT_NE(run.out.find(echoEnd), std::string::npos) << run.out;
    // Compares everything from the echoed settings to the end of the output, so a deletion line
    // printed there would fail the test.
    EXPECT_EQ(run.out.substr(run.out.find(echoEnd) + echoEnd.size()), "\nRestore started\nRestore completed\n");
    EXPECT_TRUE(ServerObjects(u"velmoraTWPolicyObject").empty());
    // The type without units in the file is left out, as there is nothing in the backup to compare
    // it with; it was checked to be empty just above.
    for (const auto& [type, key] : kTypes)
        if (type != u"velmoraTWPolicyObject") ExpectServerHolds(backup, type, Keys(backup, type));
    EXPECT_TRUE(Exists(kOutsidePolicy)) << "a policy outside the security domain was deleted";
    EXPECT_TRUE(Exists(kOutsideComputer)) << "a computer outside the security domain was deleted";
}

// An option the tool does not know may be one meant to narrow or preview
// the restore: the restore does not run, and the server is not written at
// all (its highest committed USN stays); a preview goes on.
TEST_F(RestoreE2e, AnUnknownOptionStopsARestoreBeforeTheServerIsWritten)
{
    const std::string file = Backup("before.qbk");
    ChangeServer();
    // highestCommittedUSN is an attribute of the root DSE, which has no DN, hence the nullptr. An
    // object that cannot be opened gives an empty string.
    const auto usn = [&] {
        const auto root = Session()->open_object(nullptr, {u"highestCommittedUSN"});
        return root ? root->get_values(u"highestCommittedUSN").as_string() : std::u16string();
    };
    const std::u16string before = usn();
    // Two failed reads would compare as equal, and the checks below would pass without showing
    // anything.
    ASSERT_FALSE(before.empty());
    // Each entry is the option with any operands. The first one spells out its type because the
    // type of the whole list is deduced from it. Only the first string of an entry is expected in
    // the error message.
    for (const std::vector<std::string>& unknown :
         {std::vector<std::string>{"--dryrun"}, {"-q", "objects.txt"}, {"-d1"}, {"-N"}}) {
        SCOPED_TRACE(unknown[0]);
        const TRun run = Restore(file, unknown);
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_EQ(run.out.find("\nCommand: "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\nUsing:"), std::string::npos) << run.out;
        // rfind with position 0 looks at the start of the text only, so this requires the message
        // to be the first thing on standard error.
        EXPECT_EQ(run.err.rfind("quillory: unknown option \u00AB" + unknown[0] + "\u00BB", 0), 0u) << run.err;
        EXPECT_EQ(usn(), before) << "the server was written";
    }
    // The option -q, which stopped the restore above, is let through here because --dry-run makes
    // the run a preview.
    const TRun preview = Restore(file, {"--dry-run", "-q", "x"});
    EXPECT_EQ(preview.code, 0) << preview.out << preview.err;
    EXPECT_NE(preview.out.find("\nPreview only: true"), std::string::npos) << preview.out;
    EXPECT_EQ(usn(), before) << "the preview wrote to the server";
    EXPECT_EQ(Value(kOms1, u"velmoraTWProductBuild").as_string(), u"9999");
    // The same restore with the options it knows writes, and the USN shows it.
    ASSERT_EQ(Restore(file).code, 0);
    // The counter-check: a restore that does write moves the number, so the equal values above
    // mean that nothing was written.
    EXPECT_NE(usn(), before);
}

TEST_F(RestoreE2e, AFileOfAnotherSchemaVersionIsRefusedUnlessIgnored)
{
    const std::string file = Backup("v717.qbk");
    const TBackup backup = ReadBackup(file);
    ChangeServer();
    // The backup was taken at version 7.17. Setting the second number to 16 makes the server read
    // as 7.16, so only the minor version differs.
    Modify("dn: " + E("QUILLORY_SCHEMA_VERSION_DN") +
           "\nchangetype: modify\nreplace: velmoraTWADSchemaVersionExtended\nvelmoraTWADSchemaVersionExtended: 16\n\n");

    const TRun refused = Restore(file);
    EXPECT_EQ(refused.code, 4) << refused.out;
    // The version is compared after the restore has announced its start, so the refused run has
    // the first line but not the second.
    EXPECT_NE(refused.out.find("\nRestore started"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("\nRestore completed"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("\nInvalid operation Exception!\n"), std::string::npos) << refused.out;
    // This build has no unit types of 7.16: -is would not help, and the cause says why.
    EXPECT_EQ(refused.err.rfind("quillory: the server's schema version reads 7.16 from ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(", a version with no unit types\n"), std::string::npos) << refused.err;
    EXPECT_NE(Trace().find("[bcp::CLdsStorage::SetSchemaVersion] Different scheme version! LDS-version: 7.16 Backup "
                           "version: 7.17"),
              std::string::npos);
    // Nothing was written.
    EXPECT_EQ(Value(kOms1, u"velmoraTWProductBuild").as_string(), u"9999");
    EXPECT_FALSE(Exists(kComputer2));
    EXPECT_EQ(Value(kPolicy1, u"velmoraTWPolicyRevision").as_string(), u"77");

    // With -is the version check is skipped, but the server's version 7.16
    // has no unit types: no unit of the file could be restored, so the run
    // is refused, each type named, and still nothing is written.
    const TRun ignored = Restore(file, {"-is"});
    const std::string trace = Trace();
    // The three escaped bytes are an em dash in UTF-8. The space after them matters, because a hex
    // escape takes in every hex digit that follows it.
    EXPECT_NE(trace.find("[bcp::CLdsStorage::SetSchemaVersion] LDSStorage \xE2\x80\x94 do nothing"), std::string::npos);
    EXPECT_EQ(ignored.code, 4) << ignored.out << ignored.err;
    EXPECT_EQ(ignored.out.find("\nRestore completed"), std::string::npos) << ignored.out;
    // Each type of the file is one conflict and gets a line with its own unit count, such as 3 for
    // computer. The four types add up to the 4 conflicts in the closing message.
    for (const auto& [type, key] : kTypes)
        EXPECT_NE(ignored.err.find("quillory: " + Narrow(type) + ": the server's schema version 7.16 has no such unit "
                                   "type, so the file's " +
                                   std::to_string(backup.counts.at(type)) + " units of it cannot be restored"),
                  std::string::npos)
            << ignored.err;
    EXPECT_NE(ignored.err.find("quillory: the restore is refused before writing anything: 4 conflicts"),
              std::string::npos)
        << ignored.err;
    EXPECT_EQ(Value(kOms1, u"velmoraTWProductBuild").as_string(), u"9999");
    EXPECT_FALSE(Exists(kComputer2));
}

// A restore of one deleted computer and one changed policy brings back those
// two and leaves every other change on the server as it is.
TEST_F(RestoreE2e, ASelectiveRestoreWritesTheSelectedUnitsOnly)
{
    const std::string file = Backup("before.qbk");
    // A selection is written as type and key with a colon between them. A type alone, like
    // "computer" further down, selects all units of that type.
    const std::string computer2 = "computer:" + kSidBase + "2002";
    const std::string policy1 = "velmoraTWPolicyObject:{0A1B2C3D-0001-4E5F-8A9B-0C1D2E3F4A5B}";
    const TRun exported = Quillory({"-x", "-f", file, "-o", computer2, policy1});
    ASSERT_EQ(exported.code, 0) << exported.out << exported.err;
    size_t records = 0;
    // The line break in the search text ties it to the start of a line, so each LDIF record is
    // counted once.
    for (size_t at = exported.out.find("\ndn: "); at != std::string::npos; at = exported.out.find("\ndn: ", at + 1))
        ++records;
    EXPECT_EQ(records, 2u) << exported.out;
    EXPECT_NE(exported.out.find("\ndn: CN=" + kSidBase + "2002,"), std::string::npos) << exported.out;
    const TRun tested = Quillory({"-t", "-f", file, "-o", "computer"});
    EXPECT_EQ(tested.code, 0) << tested.out << tested.err;
    EXPECT_EQ(tested.out.find("velmoraTWPolicyObject:"), std::string::npos) << tested.out;
    ChangeServer();

    // Refused before anything is written: a selection naming no unit, -dl with a unit.
    const TRun unknown = Restore(file, {"-o", computer2, "computer:S-1-5-21-9"});
    EXPECT_EQ(unknown.code, 1) << unknown.out << unknown.err;
    EXPECT_NE(unknown.err.find("quillory: -o \u00ABcomputer:S-1-5-21-9\u00BB names no unit of"), std::string::npos)
        << unknown.err;
    // Deleting excess goes with a whole type but not with single units; the next test covers the
    // form that is accepted.
    const TRun withDelete = Restore(file, {"-dl", "-o", computer2});
    EXPECT_EQ(withDelete.code, 1) << withDelete.out << withDelete.err;
    EXPECT_NE(withDelete.err.find("quillory: -dl deletes"), std::string::npos) << withDelete.err;
    EXPECT_FALSE(Exists(kComputer2)) << "a refused restore wrote";

    const TRun preview = Restore(file, {"-n", "-o", computer2, policy1});
    ASSERT_EQ(preview.code, 0) << preview.out << preview.err;
    EXPECT_NE(preview.out.find(kSidBase + "2002"), std::string::npos) << preview.out;
    EXPECT_EQ(preview.out.find("velmoraTWOMS"), std::string::npos) << preview.out;
    // Computer 2001 also differs from the backup, but it is not selected, so the preview must not
    // mention it.
    EXPECT_EQ(preview.out.find(kSidBase + "2001"), std::string::npos) << preview.out;

    const TRun run = Restore(file, {"-o", computer2, policy1});
    ASSERT_EQ(run.code, 0) << run.out << run.err << Trace();
    EXPECT_TRUE(Exists(kComputer2));
    // ChangeServer set the revision to 77, so any other value shows that the policy was written
    // back.
    EXPECT_NE(Value(kPolicy1, u"velmoraTWPolicyRevision").as_string(), u"77");
    // Every other change since the backup stays.
    EXPECT_EQ(Value(kOms1, u"velmoraTWProductBuild").as_string(), u"9999");
    EXPECT_EQ(Value(kComputer1, u"velmoraTwProductLicense").as_string(), u"ONLY-ONE");
    EXPECT_FALSE(Exists(kOu2));
    EXPECT_TRUE(Exists(kAddedComputer));
    EXPECT_TRUE(Exists(kAddedPolicy));
}

TEST_F(RestoreE2e, DeletingWithATypeSelectionDeletesOnlyExcessObjectsOfThatType)
{
    const std::string file = Backup("before.qbk");
    const TBackup backup = ReadBackup(file);
    ChangeServer();

    // The type selection limits both halves of the work: only computers are created or updated
    // from the file, and only excess computers are deleted.
    const TRun run = Restore(file, {"-dl", "-o", "computer"});
    ASSERT_EQ(run.code, 0) << run.out << run.err << Trace();
    EXPECT_FALSE(Exists(kAddedComputer));
    // Covers the deleted computer 2002 as well, which has to be created again in the same run.
    ExpectServerHolds(backup, u"computer", Keys(backup, u"computer"));
    EXPECT_TRUE(Exists(kAddedPolicy)) << "an excess policy was deleted";
    EXPECT_FALSE(Exists(kOu2)) << "an unselected type was restored";
    EXPECT_EQ(Value(kOms1, u"velmoraTWProductBuild").as_string(), u"9999");
}
