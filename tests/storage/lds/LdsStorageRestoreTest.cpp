// The restore's decisions against a directory in memory: which requests a
// restore sends for a server state, a file and the flags, which conflicts
// refuse it before any request, and what a failed request leaves said.

#include <gtest/gtest.h>

#include <optional>

#include "FakeDirectory.h"
#include "common/RecordingTrace.h"
#include "model/BackupHelper.h"
#include "storage/LDSStorage.h"
#include "storage/RestoreTransfer.h"
#include "support/Console.h"
#include "support/Guard.h"

using bcp::CUnit;
using bcp::CUnitEnumerator;
using LdapHelper::attr_value;

namespace {

// The DNs below are built from this one while the file's constants are initialized, in the order
// they stand here, so it has to stay above them.
const std::u16string kSecDom = u"DC=SecDom,DC=Tarnwick";
const std::u16string kComputers = u"CN=Computers," + kSecDom;
const std::u16string kOus = u"CN=Organizational Units," + kSecDom;
const char16_t* const kDomainGuid = u"1B1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8";
const std::u16string kLocation = u"velmoraTWComputerRegWSLocation";
const std::u16string kSidName = u"velmoraTWObjectSid";

// Turns a small number into a key: Sid(1) is S-1-5-21-1-2-3-1. Some expected conflict texts spell
// the prefix out, with 7777 and 4 at the end, so a change of the prefix has to be made there too.
std::u16string Sid(int n) { return u"S-1-5-21-1-2-3-" + torva::from_utf8(std::to_string(n)); }
// The DN at which the tests expect a created computer: its key as the CN, below the computers
// container. At(1) is CN=S-1-5-21-1-2-3-1,CN=Computers,DC=SecDom,DC=Tarnwick.
std::u16string At(int n) { return u"CN=" + Sid(n) + u"," + kComputers; }
// A DN directly below the security domain and so outside the computers container; it lets a test
// place an object where its key would not put it.
std::u16string Stray(const std::u16string& name) { return u"CN=" + name + u"," + kSecDom; }
// Requests, events and error text are compared as UTF-8 strings, so each UTF-16 name goes through
// here before it is joined into an expected line.
std::string N(const std::u16string& text) { return torva::to_utf8(text); }

// The value is held as bytes, not as a string. Directory() and Computer() both build the location
// here, so the same text gives the same value on the server and in the file.
attr_value Text(const std::string& text) { return attr_value(std::vector<uint8_t>(text.begin(), text.end())); }
attr_value SidValue(const std::u16string& sid) { return attr_value(bcp::StringToSid(sid)); }

// A directory with the schema version object, the security domain and a computer per entry.
struct TComputer {
    // Need not agree with the key: a case may put the object outside its container, or put a
    // foreign key at another unit's DN.
    std::u16string dn;
    std::optional<std::u16string> sid; // none: the object carries no key
    std::string location;
};

// Builds a server state from nothing for one run. The version values 7 and 17 have to stay equal
// to what CUnitsReader::GetSchemaVersion reports, because a file of another version is refused
// before the cases' own decisions are reached.
std::shared_ptr<fake::CDirectory> Directory(const std::vector<TComputer>& computers)
{
    auto directory = std::make_shared<fake::CDirectory>();
    directory->Put(u"CN=ADSchema,CN=Tarnwick 5.0 Configuration,CN=Services,CN=Configuration,DC=Tarnwick", u"container",
                   {{u"velmoraTWADSchemaVersion", attr_value(u"7")},
                    {u"velmoraTWADSchemaVersionExtended", attr_value(u"17")}});
    directory->Put(kSecDom, u"domainDNS", {{u"velmoraTWObjectGuid", attr_value(bcp::GuidFromString(kDomainGuid))}});
    for (const auto& c : computers) {
        // The location is set even when it is an empty text, so a computer given "" has the
        // attribute with a value of no bytes, not a missing attribute.
        std::map<std::u16string, attr_value> values{{kLocation, Text(c.location)}};
        // Without a key the attribute is left out altogether; such an object is the one the events
        // name "(no key)".
        if (c.sid) values[kSidName] = SidValue(*c.sid);
        directory->Put(c.dn, u"computer", values);
    }
    return directory;
}

// Carries the same two attributes that Directory() writes for a computer with a key. So
// Computer(2, "b") equals a server entry {At(2), Sid(2), "b"}, and with another location it
// differs in that one attribute.
CUnit Computer(int n, const std::string& location)
{
    CUnit unit(u"computer");
    unit.m_attributes[kSidName] = SidValue(Sid(n));
    unit.m_attributes[kLocation] = Text(location);
    return unit;
}

// The file: units in the order given, enumerated type by type.
class CUnitsReader : public bcp::IReader {
public:
    // Notes each type once, at its first appearance, which fixes the order of the enumeration. The
    // loop goes over m_units because the parameter has been moved from by then.
    explicit CUnitsReader(std::vector<CUnit> units) : m_units(std::move(units))
    {
        for (const auto& unit : m_units)
            if (std::find(m_types.begin(), m_types.end(), unit.m_name) == m_types.end()) m_types.push_back(unit.m_name);
    }
    // Goes to the place before the first type, so a MoveNext has to come before GetCurrent. With
    // two types the calls then return true, true, false.
    void Reset() override { m_at = -1; }
    bool MoveNext() override { return ++m_at < static_cast<int>(m_types.size()); }
    // Gathers the current type's units from the whole list, so units of one type need not stand
    // together; among themselves they keep the file's order. Before the first MoveNext or after
    // the last type, at() throws instead of reading outside the list.
    CUnitEnumerator GetCurrent() override
    {
        std::vector<CUnit> units;
        for (const auto& unit : m_units)
            if (unit.m_name == m_types.at(m_at)) units.push_back(unit);
        return CUnitEnumerator(units);
    }
    // Has to match the version objects in Directory(). A difference would stop a run at the
    // version check, whatever its case is about.
    bcp::TSchemaVersion GetSchemaVersion() override { return {7, 17}; }
    torva::_time_t GetBackupDate() override { return torva::_time_t::time(); }
    bcp::TDomainInfo GetDomainInfo() override { return {}; }

protected:
    std::vector<CUnit> m_units;
    std::vector<std::u16string> m_types;
    int m_at = -1;
};

// Turns each observer call into one line of text, so that a run's decisions and their order can be
// compared as a list. The wording here is what the tables' expected events spell out; change both
// together.
class CEvents : public bcp::IRestoreObserver {
public:
    std::vector<std::string> events;
    void Created(const std::u16string& type, const std::u16string& id) override
    {
        events.push_back("create " + N(type) + " " + N(id));
    }
    void Updated(const std::u16string& type, const std::u16string& id,
                 const std::vector<std::u16string>& attributes) override
    {
        // The attribute names follow the colon in the order they are handed over, each after a
        // space: "update computer S-1-5-21-1-2-3-1: velmoraTWComputerRegWSLocation". The values
        // are not part of the line.
        std::string text = "update " + N(type) + " " + N(id) + ":";
        for (const auto& a : attributes) text += " " + N(a);
        events.push_back(text);
    }
    // These tests restore; the values a preview shows are tested where they are printed.
    void UpdatedValues(const std::vector<bcp::TValueChange>&) override {}
    void Unchanged(const std::u16string& type, const std::u16string& id) override
    {
        events.push_back("unchanged " + N(type) + " " + N(id));
    }
    void Skipped(const std::u16string& type, const std::u16string& id) override
    {
        events.push_back("skip " + N(type) + " " + N(id));
    }
    // The DN is part of the line because keyless objects all have the same id text and could not
    // be told apart without it. The last argument is left out of the comparison.
    void Deleted(const std::u16string& type, const std::u16string& id, const std::u16string& dn, size_t) override
    {
        events.push_back("delete " + N(type) + " " + N(id) + " " + N(dn));
    }
};

// An empty {} in a table therefore means create what is missing and delete nothing; {true, true}
// adds deletion, and {false, false} only updates.
struct TFlags {
    bool createMissing = true;
    bool deleteExcess = false;
};

// What a run leaves behind, kept apart from the exception that may have ended it: the requests the
// directory recorded, the decisions the observer was told, and the text written for the user.
struct TResult {
    bool failed = false;
    std::vector<std::string> writes;
    std::vector<std::string> events;
    std::string err;
};

// Runs one restore in which the storage reads the file through the reader. The observer and the
// preview setting come first, then the plan, then the transfer with the same flags the plan was
// made for. A refusal or failure does not leave this function; it comes back as failed, with the
// writes and events up to that point.
TResult Restore(const std::shared_ptr<fake::CDirectory>& directory, const std::vector<CUnit>& file, TFlags flags,
                bool preview = false, const bcp::CUnitSelection& selection = {})
{
    TResult result;
    // Declared before the redirect that refers to it, so it is destroyed after it.
    bcp::CStringConsole err;
    bcp::CExplainRedirect redirect(err);
    // The raw pointer is kept just long enough to switch recording off, as the handle made from it
    // below is of the interface type.
    auto* trace = new testcommon::CRecordingTrace;
    trace->enabled = false;
    SmartPtr<torva::ITraceService> traceHandle(trace);
    // Counts the sessions asked for, to prove further down that the storage really worked through
    // the factory.
    size_t opened = 0;
    // Every session opened is a new object over the same directory, so the requests of all of them
    // end up in one list, in the order they were sent.
    const bcp::TSessionFactory open = [&](const LdapHelper::server_info&, bool, const char16_t*, const char16_t*) {
        ++opened;
        return std::make_shared<fake::CSession>(directory);
    };
    CEvents events;
    try {
        SmartPtr<bcp::CLdsStorage> lds(new bcp::CLdsStorage(open, u"fake", 389, false, u"", u"", traceHandle));
        // More handles are made from reader.get() below, so the count of references has to belong
        // to the object itself. With std::shared_ptr the same lines would free the reader twice.
        SmartPtr<CUnitsReader> reader(new CUnitsReader(file));
        lds->SetRestoreObserver(&events, preview);
        lds->PlanRestore(SmartPtr<bcp::IReader>(reader.get()), flags.createMissing, flags.deleteExcess, selection);
        bcp::Transfer(SmartPtr<bcp::IReader>(reader.get()), SmartPtr<bcp::IWriter>(lds.get()), flags.createMissing,
                      flags.deleteExcess, false);
    } catch (const std::exception&) {
        // The exception's own text is dropped on purpose of the result: what the user is told is
        // checked through err, and the tests ask here only whether the run ended early.
        result.failed = true;
    }
    // Checked for failed runs too. Otherwise a run that broke off before it reached the directory
    // would look like a refusal without writes.
    EXPECT_GE(opened, 1u);
    result.writes = directory->Writes();
    result.events = events.events;
    result.err = err.Text();
    return result;
}

// Used for failure messages only: one entry to a line, indented by two spaces, and nothing at all
// for an empty list.
std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) text += "  " + line + "\n";
    return text;
}

} // namespace

// Each row gives a server state, a file and flags, and the exact requests and events that have to
// follow, order included. A row with a conflict expects neither requests nor events, since the
// refusal comes before the first decision is carried out.
TEST(LdsStorageRestore, ServerStateFileAndFlagsGiveTheseRequestsOrThisRefusal)
{
    // The expected add lines name the location before the key, which is also the order of the two
    // names by their characters: "C" of Computer before "O" of Object.
    const std::string loc = N(kLocation), sid = N(kSidName);
    const struct {
        const char* name;
        std::vector<TComputer> server;
        std::vector<CUnit> file;
        TFlags flags;
        std::vector<std::string> writes; // none when refused
        std::vector<std::string> events;
        const char* conflict; // null: the run succeeds
        std::vector<std::pair<std::u16string, std::u16string>> others = {}; // entries of other classes: DN, class
    } cases[] = {
        {"a missing unit is created at its usual DN",
         {},
         {Computer(1, "a")},
         {},
         {"add " + N(At(1)) + ": " + loc + ", " + sid},
         {"create computer " + N(Sid(1))},
         nullptr},
        {"a differing object gets the differing attribute only, an equal one nothing",
         {{At(1), Sid(1), "old"}, {At(2), Sid(2), "b"}},
         {Computer(1, "a"), Computer(2, "b")},
         {},
         {"modify " + N(At(1)) + ": " + loc},
         {"update computer " + N(Sid(1)) + ": " + loc, "unchanged computer " + N(Sid(2))},
         nullptr},
        {"without creation a missing unit is skipped and the others are still updated",
         {{At(1), Sid(1), "old"}},
         {Computer(1, "a"), Computer(2, "b")},
         {false, false},
         {"modify " + N(At(1)) + ": " + loc},
         {"update computer " + N(Sid(1)) + ": " + loc, "skip computer " + N(Sid(2))},
         nullptr},
        {"deletion removes what the file does not hold, keyless objects each",
         {{At(1), Sid(1), "a"}, {At(2), Sid(2), "b"}, {Stray(u"x1"), std::nullopt, ""}, {Stray(u"x2"), std::nullopt, ""}},
         {Computer(1, "a")},
         {true, true},
         {"delete " + N(Stray(u"x1")), "delete " + N(Stray(u"x2")), "delete " + N(At(2))},
         {"unchanged computer " + N(Sid(1)), "delete computer (no key) " + N(Stray(u"x1")),
          "delete computer (no key) " + N(Stray(u"x2")), "delete computer " + N(Sid(2)) + " " + N(At(2))},
         nullptr},
        {"a key held outside the container is that unit's object: matched there, not created again",
         {{Stray(u"stray"), Sid(1), "a"}, {At(2), Sid(2), "old"}},
         {Computer(1, "a"), Computer(2, "b")},
         {true, true},
         {"modify " + N(At(2)) + ": " + loc},
         {"unchanged computer " + N(Sid(1)), "update computer " + N(Sid(2)) + ": " + loc},
         nullptr},
        {"an excess object below another one goes with it",
         {{Stray(u"box"), std::nullopt, ""}, {u"CN=inner," + Stray(u"box"), Sid(9), ""}},
         {},
         {true, true},
         {"delete " + N(Stray(u"box"))},
         {"delete computer (no key) " + N(Stray(u"box")),
          "delete computer " + N(Sid(9)) + " " + N(u"CN=inner," + Stray(u"box"))},
         nullptr},
        {"the usual DN held by an object with another key refuses, also with deletion",
         {{At(1), Sid(7777), "a"}},
         {Computer(1, "a")},
         {true, true},
         {},
         {},
         "which the server object with key S-1-5-21-1-2-3-7777 holds"},
        {"the usual DN held by an entry of another class refuses",
         {},
         {Computer(1, "a")},
         {},
         {},
         {},
         "which an entry of class container holds",
         {{At(1), u"container"}}},
        {"the usual DN held by an object without a key refuses",
         {{At(1), std::nullopt, "a"}},
         {Computer(1, "a")},
         {},
         {},
         {},
         "which the server object without a key holds"},
        {"without creation the usual DN is not needed, so nothing stands in the way",
         {{At(1), Sid(7777), "a"}},
         {Computer(1, "a")},
         {false, false},
         {},
         {"skip computer " + N(Sid(1))},
         nullptr},
        {"a key held by two server objects refuses",
         {{At(1), Sid(1), "a"}, {Stray(u"twin"), Sid(1), "a"}},
         {Computer(1, "b"), Computer(2, "c")},
         {},
         {},
         {},
         "the key is held by 2 server objects"},
        {"a unit kept below an object that deletion removes refuses",
         {{Stray(u"box"), std::nullopt, ""}, {u"CN=inner," + Stray(u"box"), Sid(1), "a"}},
         {Computer(1, "a")},
         {true, true},
         {},
         {},
         "which -dl deletes with everything below it"},
        {"a unit of a type the server's schema lacks refuses",
         {{At(1), Sid(1), "old"}},
         {Computer(1, "a"), CUnit(u"printer")},
         {},
         {},
         {},
         "printer: the server's schema version 7.17 has no such unit type, so the file's 1 units of it cannot be "
         "restored"},
    };
    for (const auto& c : cases) {
        // The preview has to report the same events and refuse for the same conflicts as the real
        // run, but send nothing. Running both from one row keeps the two from drifting apart.
        for (const bool preview : {false, true}) {
            // Built anew for each run: the real run has already changed its directory, and a
            // preview on that one would find the units restored and report them unchanged.
            auto directory = Directory(c.server);
            for (const auto& [dn, objectClass] : c.others) directory->Put(dn, objectClass);
            const TResult r = Restore(directory, c.file, c.flags, preview);
            const std::string where = std::string(c.name) + (preview ? " (preview)" : "") + "\nwrites:\n" +
                                      Lines(r.writes) + "events:\n" + Lines(r.events) + "stderr:\n" + r.err;
            EXPECT_EQ(r.failed, c.conflict != nullptr) << where;
            EXPECT_EQ(r.writes, preview ? std::vector<std::string>{} : c.writes) << where;
            EXPECT_EQ(r.events, c.events) << where;
            if (c.conflict) {
                // The conflict is searched for as a part of the text, since other lines may stand
                // around it. The general refusal line has to be there as well, so a run that
                // failed for another reason does not pass.
                EXPECT_NE(r.err.find(c.conflict), std::string::npos) << where;
                EXPECT_NE(r.err.find("quillory: the restore is refused before writing anything"), std::string::npos)
                    << where;
            }
        }
    }
}

// Server and file stay the same for all rows, and the selection and flags vary. An object that the
// selection does not cover must be neither written nor deleted, even when it differs or is excess.
TEST(LdsStorageRestore, ASelectionLimitsTheComparedUnitsAndTheDeletedTypes)
{
    const std::string loc = N(kLocation), sid = N(kSidName);
    // On the server: 1 and 2 changed since the backup, 4 made since, 3 deleted since.
    const std::vector<TComputer> server = {{At(1), Sid(1), "new"}, {At(2), Sid(2), "new"}, {At(4), Sid(4), "d"}};
    // Against the server above, 1 and 2 differ, 3 is missing there, and 4 is excess because the
    // file does not hold it.
    const std::vector<CUnit> file = {Computer(1, "a"), Computer(2, "b"), Computer(3, "c")};
    // A type, a colon and a key select a single unit; a type alone selects it whole. Only the
    // second form allows deletion, because with single units picked the rest of the type counts as
    // left out, not as excess.
    const std::u16string unit1 = u"computer:" + Sid(1), unit3 = u"computer:" + Sid(3);
    // Lies below computer 4, the excess one. Deleting that computer would take this object along,
    // although its type was not selected.
    const std::u16string policyBelow4 = u"CN=policy," + At(4);
    const struct {
        const char* name;
        std::vector<std::u16string> selection;
        TFlags flags;
        std::vector<std::string> writes;
        std::vector<std::string> events;
        // This field and the two after it have defaults, so that most rows can end after their
        // events.
        std::vector<TComputer> alsoOnServer = {};
        bool policyBelowExcess = false;
        const char* conflict = nullptr;
    } cases[] = {
        {"one changed and one deleted unit: only they are written",
         {unit1, unit3},
         {},
         {"modify " + N(At(1)) + ": " + loc, "add " + N(At(3)) + ": " + loc + ", " + sid},
         {"update computer " + N(Sid(1)) + ": " + loc, "create computer " + N(Sid(3))}},
        {"a unit selection with deletion deletes nothing of its type",
         {unit1},
         {true, true},
         {"modify " + N(At(1)) + ": " + loc},
         {"update computer " + N(Sid(1)) + ": " + loc}},
        {"the type selected whole is restored and its excess deleted",
         {u"computer"},
         {true, true},
         {"modify " + N(At(1)) + ": " + loc, "modify " + N(At(2)) + ": " + loc,
          "add " + N(At(3)) + ": " + loc + ", " + sid, "delete " + N(At(4))},
         {"update computer " + N(Sid(1)) + ": " + loc, "update computer " + N(Sid(2)) + ": " + loc,
          "create computer " + N(Sid(3)), "delete computer " + N(Sid(4)) + " " + N(At(4))}},
        {"another type selected: the computers are neither written nor deleted",
         {u"velmoraTWPolicyObject"},
         {true, true},
         {},
         {}},
        {"a conflict of an unselected unit does not refuse the selected ones",
         {unit1},
         {},
         {"modify " + N(At(1)) + ": " + loc},
         {"update computer " + N(Sid(1)) + ": " + loc},
         {{At(3), Sid(7777), "x"}}},
        {"an object of an unselected type below an excess object refuses the deletion",
         {u"computer"},
         {true, true},
         {},
         {},
         {},
         true,
         "which the selection leaves as it is, lies below computer S-1-5-21-1-2-3-4"},
    };
    for (const auto& c : cases) {
        // A copy for each row, so that the objects one row adds are not there for the next.
        std::vector<TComputer> objects = server;
        objects.insert(objects.end(), c.alsoOnServer.begin(), c.alsoOnServer.end());
        auto directory = Directory(objects);
        if (c.policyBelowExcess)
            directory->Put(policyBelow4, u"velmoraTWPolicyObject",
                           {{u"velmoraTWObjectGuid", attr_value(bcp::GuidFromString(u"0A1B2C3D-0001-4E5F-8A9B-0C1D2E3F4A5B"))}});
        // The selection is made from the row's texts and goes into the plan alone; the transfer
        // gets only the flags. What is left out therefore has to be settled by the plan.
        const TResult r = Restore(directory, file, c.flags, false, bcp::CUnitSelection(c.selection));
        const std::string where = std::string(c.name) + "\nwrites:\n" + Lines(r.writes) + "events:\n" +
                                  Lines(r.events) + "stderr:\n" + r.err;
        EXPECT_EQ(r.failed, c.conflict != nullptr) << where;
        EXPECT_EQ(r.writes, c.writes) << where;
        EXPECT_EQ(r.events, c.events) << where;
        if (c.conflict) {
            EXPECT_NE(r.err.find(c.conflict), std::string::npos) << where;
        }
    }
}

TEST(LdsStorageRestore, AConflictInALaterTypeStopsTheWritesOfTheEarlierOnes)
{
    // Computers come first in the schema's order; the OU's key is held twice.
    auto directory = Directory({});
    // One key at two DNs, the first in the container of organizational units and the second
    // directly below the domain. Neither can be taken for the unit's object without guessing, so
    // the type is in conflict.
    const std::u16string guid = u"7B0D9E2C-1001-4A3B-9C8D-7E6F5A4B3C2D";
    for (const std::u16string& dn : {u"OU=" + guid + u"," + kOus, Stray(u"ou-copy")})
        directory->Put(dn, u"organizationalUnit", {{u"velmoraTWObjectGuid", attr_value(bcp::GuidFromString(guid))}});
    CUnit ou(u"organizationalUnit");
    ou.m_attributes[u"velmoraTWObjectGuid"] = attr_value(bcp::GuidFromString(guid));
    // Computer 1 is missing on the server and creation is on, so without the conflict its add
    // would be the first request. An empty list of writes thus shows that every type in the file
    // was compared before anything was sent.
    const TResult r = Restore(directory, {Computer(1, "a"), ou}, {});
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.writes.empty()) << Lines(r.writes);
    // A GUID key appears in braces in the message, while a SID key appears without them.
    EXPECT_NE(r.err.find("organizationalUnit {" + N(guid) + "}: the key is held by 2 server objects"), std::string::npos)
        << r.err;
}

TEST(LdsStorageRestore, AFailedRequestSaysWhatFailedAndStopsTheRun)
{
    {
        auto directory = Directory({{At(1), Sid(1), "old"}, {At(2), Sid(2), "old"}});
        // Both computers differ from the file and would be updated; the first one's update is the
        // one turned down.
        directory->RefuseWrite(At(1));
        const TResult r = Restore(directory, {Computer(1, "a"), Computer(2, "b")}, {});
        EXPECT_TRUE(r.failed);
        EXPECT_NE(r.err.find("quillory: updating computer " + N(Sid(1)) + " at " + N(At(1)) + " (attribute " +
                             N(kLocation) + ") failed: Error: Insufficient access (0x32)."),
                  std::string::npos)
            << r.err;
        // The second unit was sent only after the first one's answer came.
        EXPECT_EQ(r.writes.size(), 1u) << Lines(r.writes);
        // The refused request is in the directory's list of writes, but it must not be reported as
        // an update that was made.
        EXPECT_TRUE(r.events.empty()) << Lines(r.events);
    }
    {
        auto directory = Directory({{At(1), Sid(1), "a"}, {At(2), Sid(2), "b"}, {At(3), Sid(3), "c"}});
        // Computers 2 and 3 are both excess. The check on 3 below has meaning only because 2 is
        // deleted first; in the other order 3 would be gone before the refusal.
        directory->RefuseDelete(At(2));
        const TResult r = Restore(directory, {Computer(1, "a")}, {true, true});
        EXPECT_TRUE(r.failed) << "a refused delete is a failed run";
        EXPECT_NE(r.err.find("quillory: deleting computer " + N(Sid(2)) + " at " + N(At(2)) +
                             " failed: Error: Insufficient access (0x32)."),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(directory->Has(At(3))) << "the run did not stop at the refusal";
    }
}

// Forty computers that match the file but for one. An object missed between two parts would leave
// its unit without a match and disturb the writes or the count of unchanged units.
TEST(LdsStorageRestore, TheComputersAreReadInFourPartsThatTogetherHoldEachOnce)
{
    std::vector<TComputer> server;
    std::vector<CUnit> file;
    for (int n = 1; n <= 40; ++n) {
        server.push_back({At(n), Sid(n), "a"});
        // Number 17 is on the server and not in the file, so its delete is the single request
        // expected. It also shows that an excess object is found when the type is read in parts.
        if (n != 17) file.push_back(Computer(n, "a"));
    }
    auto directory = Directory(server);
    const TResult r = Restore(directory, file, {true, true});
    ASSERT_FALSE(r.failed) << r.err;
    EXPECT_EQ(r.writes, std::vector<std::string>{"delete " + N(At(17))});
    size_t parts = 0;
    // Adds one for each search that begins with the computer class and bounds uSNCreated. LDAP
    // filters have no strict "less than", so an upper bound is written as a negated ">=", which
    // this text search finds as well.
    for (const auto& filter : directory->Searches())
        parts += filter.rfind("(&(objectClass=computer)", 0) == 0 && filter.find("uSNCreated>=") != std::string::npos;
    // The first part is bounded only from above: "not >=".
    EXPECT_EQ(parts, 4u);
    // 40 on the server less number 17 gives 39.
    EXPECT_EQ(std::count_if(r.events.begin(), r.events.end(),
                            [](const std::string& e) { return e.rfind("unchanged ", 0) == 0; }),
              39);
}

namespace {

// A file of another schema version than the server's 7.17: the restore
// stops before anything is written, and says both versions and whether -is
// would help.
TEST(LdsStorageRestore, AnotherSchemaVersionIsRefusedWithBothVersions)
{
    const struct {
        bcp::TSchemaVersion file;
        bool refused;
        std::string err;
    } cases[] = {
        {{7, 17}, false, ""},
        {{7, 16}, true,
         "quillory: the backup file is of schema version 7.16, the server of 7.17: nothing was written; this build "
         "has no unit types of 7.16, so -is cannot restore the file either\n"},
    };
    for (const auto& c : cases) {
        // Both rows have major version 7, so the minor number is enough to tell which one failed.
        SCOPED_TRACE(std::to_string(c.file.Minor));
        const auto directory = Directory({});
        bcp::CStringConsole err;
        bcp::CExplainRedirect redirect(err);
        const bcp::TSessionFactory open = [&](const LdapHelper::server_info&, bool, const char16_t*, const char16_t*) {
            return std::make_shared<fake::CSession>(directory);
        };
        SmartPtr<bcp::CLdsStorage> lds(new bcp::CLdsStorage(open, u"fake", 389, false, u"", u"", nullptr));
        bool refused = false;
        try {
            // Called directly, without a plan or a transfer, so that the version check is tested
            // by itself.
            lds->SetSchemaVersion(c.file, false);
        } catch (const torva::CAbortOperationException&) {
            // Just this exception counts as a refusal. Another one leaves the test body, and gtest
            // reports it as a failure.
            refused = true;
        }
        EXPECT_EQ(refused, c.refused);
        // The whole text is compared, final line break included. The matching version must
        // therefore print nothing, and the other one nothing beyond its one message.
        EXPECT_EQ(err.Text(), c.err);
        EXPECT_TRUE(directory->Writes().empty());
    }
}

} // namespace

namespace {

// The file as a restore from its test's units reads it: the same units,
// each in a stream named by its position, and the streams read again.
class CStreamsReader : public CUnitsReader, public bcp::IUnitStreams {
public:
    // Adds the units type by type, in the order the base class found the types, but names each
    // stream by the unit's place in the whole file. For a computer, a policy and a computer the
    // streams are added as s0, s2, s1.
    explicit CStreamsReader(std::vector<CUnit> units) : CUnitsReader(std::move(units))
    {
        // The same version that the base class reports and Directory() holds.
        const bcp::TSchema schema = bcp::GetSchemaRepository()->GetSchema({7, 17});
        for (const auto& type : m_types)
            for (size_t i = 0; i < m_units.size(); ++i)
                if (m_units[i].m_name == type) m_fileUnits.Add(schema, type, Stream(i), m_units[i]);
    }
    static std::u16string Stream(size_t i) { return u"s" + torva::from_utf8(std::to_string(i)); }

    // Like GetCurrent, usable only after a MoveNext that returned true; at() throws otherwise.
    const std::u16string& CurrentType() const override { return m_types.at(m_at); }
    // Finds the unit by comparing stream names, so Stream() stays the one place that knows how
    // they are made. Type and stream both have to fit; a pair that does not belong together
    // throws, which the run then reports as failed.
    CUnit ReadUnit(const std::u16string& type, const std::u16string& stream) override
    {
        for (size_t i = 0; i < m_units.size(); ++i)
            if (Stream(i) == stream && m_units[i].m_name == type) {
                // Noted in the order of the requests and once for each of them, so a unit read
                // twice would show up twice.
                read.push_back(i);
                return m_units[i];
            }
        throw std::runtime_error("no such stream");
    }

    const bcp::CFileUnits& FileUnits() const { return m_fileUnits; }
    std::vector<size_t> read; // positions of the units read again

private:
    bcp::CFileUnits m_fileUnits;
};

// The counterpart of Restore() for a plan made from units already read. It keeps the same order of
// observer, plan and transfer, but hands the plan the file's units and has the server read as a
// step of its own before the transfer. The results have the same form, so the two runs can be
// compared field by field.
TResult RestoreFromUnits(const std::shared_ptr<fake::CDirectory>& directory, const SmartPtr<CStreamsReader>& reader,
                         TFlags flags, const bcp::CUnitSelection& selection = {})
{
    TResult result;
    bcp::CStringConsole err;
    bcp::CExplainRedirect redirect(err);
    const bcp::TSessionFactory open = [&](const LdapHelper::server_info&, bool, const char16_t*, const char16_t*) {
        return std::make_shared<fake::CSession>(directory);
    };
    CEvents events;
    // One object fills both roles in the transfer below, that of the reader and that of the source
    // of single streams.
    CStreamsReader& file = *reader;
    try {
        SmartPtr<bcp::CLdsStorage> lds(new bcp::CLdsStorage(open, u"fake", 389, false, u"", u"", nullptr));
        lds->SetRestoreObserver(&events, false);
        // The plan gets the address of units that belong to the reader. The caller holds the
        // reader beyond this call, while the storage is gone at the end of the try block.
        lds->PlanRestore(SmartPtr<bcp::IReader>(reader.get()), flags.createMissing, flags.deleteExcess, selection,
                         &file.FileUnits());
        lds->ReadServer();
        bcp::TransferRestore(file, file, *lds, file.FileUnits(), flags.createMissing, flags.deleteExcess, false);
        // Reached only when nothing was thrown. It makes sure that the plan really came from the
        // units; equal results alone would not show which way was taken.
        EXPECT_TRUE(lds->PlannedFromUnits());
    } catch (const std::exception&) {
        result.failed = true;
    }
    result.writes = directory->Writes();
    result.events = events.events;
    result.err = err.Text();
    return result;
}

} // namespace

// A restore planned from the units its test read does what the restore that
// reads the file itself does, and reads again only the units it writes.
TEST(LdsStorageRestore, FromTheTestsUnitsTheRestoreDoesTheSameAndReadsAgainOnlyWhatItWrites)
{
    // The positions count from 0 in the row's file and are not the numbers in the keys: in the
    // second row Computer(3) stands at position 1. An empty list means that the units' digests
    // were enough and no stream was opened again.
    const struct {
        const char* name;
        std::vector<TComputer> server;
        std::vector<CUnit> file;
        TFlags flags;
        std::vector<std::u16string> selection;
        std::vector<size_t> readAgain; // positions in file
    } cases[] = {
        {"unchanged, differing and missing units",
         {{At(1), Sid(1), "a"}, {At(2), Sid(2), "old"}},
         {Computer(1, "a"), Computer(2, "b"), Computer(3, "c")},
         {},
         {},
         {1, 2}},
        {"without creation a missing unit is read to be skipped",
         {{At(1), Sid(1), "a"}},
         {Computer(1, "a"), Computer(3, "c")},
         {false, false},
         {},
         {1}},
        {"deletion beside an unchanged unit",
         {{At(1), Sid(1), "a"}, {At(2), Sid(2), "b"}},
         {Computer(1, "a")},
         {true, true},
         {},
         {}},
        {"a unit matched outside its container",
         {{Stray(u"stray"), Sid(1), "a"}, {At(2), Sid(2), "b"}},
         {Computer(1, "a"), Computer(2, "new")},
         {true, true},
         {},
         {1}},
        {"a unit left out by the selection is not read",
         {{At(1), Sid(1), "new"}, {At(2), Sid(2), "new"}},
         {Computer(1, "a"), Computer(2, "b")},
         {},
         {u"computer:" + Sid(1)},
         {0}},
        {"a conflict refuses before anything is read again",
         {{At(1), Sid(1), "a"}, {Stray(u"twin"), Sid(1), "a"}},
         {Computer(1, "b")},
         {},
         {},
         {}},
    };
    for (const auto& c : cases) {
        const bcp::CUnitSelection selection(c.selection);
        // The expected result is not written down but taken from the other way of restoring. Each
        // run gets its own directory from the same state, since the first one changes what it
        // writes to.
        const TResult expected = Restore(Directory(c.server), c.file, c.flags, false, selection);
        // Held outside the run, so that the list of streams read again can be checked once the
        // storage is gone.
        SmartPtr<CStreamsReader> file(new CStreamsReader(c.file));
        const TResult r = RestoreFromUnits(Directory(c.server), file, c.flags, selection);
        const std::string where = std::string(c.name) + "\nwrites:\n" + Lines(r.writes) + "events:\n" +
                                  Lines(r.events) + "stderr:\n" + r.err;
        EXPECT_EQ(r.failed, expected.failed) << where;
        EXPECT_EQ(r.writes, expected.writes) << where;
        EXPECT_EQ(r.events, expected.events) << where;
        EXPECT_EQ(r.err, expected.err) << where;
        // Equal writes would not reveal needless reading, so the positions are compared by
        // themselves, order included. In the first row unit 0 is unchanged and stays unread, while
        // 1 and 2 are read to be updated and created.
        EXPECT_EQ(file->read, c.readAgain) << where;
    }
}
