/*
 * Exercises unit enumerators, the copying of units, the schema table for version 7.17 and
 * Transfer. Units come from MakeUnit, and their "id" attribute is what the assertions compare. The
 * transfer tests join a reader holding fixed units to a writer that logs its calls as text, so one
 * list comparison checks both which calls were made and in what order. Reader and enumerators
 * follow one protocol: Reset first, then MoveNext until it returns false, reading the current item
 * only after a true result.
 */
#include "model/Backup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "model/Schema.h"
#include "support/Guard.h"
#include "support/Text.h"

using namespace bcp;

namespace {
CUnit MakeUnit(const char16_t* type, const char16_t* id)
{
    CUnit unit(type);
    unit.m_attributes.insert({u"id", attr_value(std::u16string(id))});
    return unit;
}
} // namespace

TEST(UnitEnumerator, YieldsNothingBeforeResetAndRepeatsAfterReset)
{
    CUnitEnumerator units({MakeUnit(u"t", u"a"), MakeUnit(u"t", u"b")});
    EXPECT_FALSE(units.MoveNext());
    EXPECT_THROW(units.GetCurrent(), torva::CIndexOutOfRangeException);
    // The second pass shows that Reset rewinds an enumerator built from a list even after it has
    // run off its end.
    for (int pass = 0; pass < 2; ++pass) {
        units.Reset();
        std::vector<std::u16string> seen;
        while (units.MoveNext()) seen.push_back(units.GetCurrent().m_attributes.at(u"id").as_string());
        EXPECT_EQ(seen, (std::vector<std::u16string>{u"a", u"b"}));
        // A further call at the end must stay false, not wrap round to the first unit.
        EXPECT_FALSE(units.MoveNext());
        EXPECT_THROW(units.GetCurrent(), torva::CIndexOutOfRangeException);
    }
    CUnitEnumerator empty;
    empty.Reset();
    EXPECT_FALSE(empty.MoveNext());
}

TEST(UnitEnumerator, FromASourceMakesEachUnitWhenItIsReachedAndIsOnePass)
{
    // Filled by the source callback as it runs, so its size tells how many units have been
    // produced at that moment.
    std::vector<std::u16string> made;
    int left = 3;
    CUnitEnumerator units([&](CUnit& unit) {
        if (left == 0) return false;
        // left counts down 3, 2, 1 while the character goes a, b, c. It is decremented after its
        // value is used; at 0 the callback has already reported the end.
        const std::u16string id(1, static_cast<char16_t>(u'a' + 3 - left--));
        made.push_back(id);
        unit = MakeUnit(u"t", id.c_str());
        return true;
    });
    EXPECT_FALSE(units.MoveNext());  // nothing before Reset
    EXPECT_TRUE(made.empty());
    units.Reset();
    EXPECT_TRUE(made.empty());  // nothing made ahead of the first MoveNext
    for (const char16_t* id : {u"a", u"b", u"c"}) {
        ASSERT_TRUE(units.MoveNext());
        EXPECT_EQ(made.size(), static_cast<size_t>(id[0] - u'a' + 1));  // one unit made per step
        EXPECT_EQ(units.Current().m_attributes.at(u"id").as_string(), id);
        // Current was read just before, so this also shows that reading a unit does not use it up.
        EXPECT_EQ(units.GetCurrent().m_attributes.at(u"id").as_string(), id);
    }
    EXPECT_FALSE(units.MoveNext());
    EXPECT_FALSE(units.MoveNext());
    EXPECT_THROW(units.GetCurrent(), torva::CIndexOutOfRangeException);
    // A source cannot be run again, so rewinding is refused, unlike with an enumerator built from
    // a list.
    EXPECT_THROW(units.Reset(), torva::CInvalidOperationException);
    EXPECT_EQ(made.size(), 3u);
}

TEST(Unit, CopyIsDeepAndStartsUncounted)
{
    // Three pointers share one object, so its count is above zero when it is copied. No pointer
    // holds the copy, which must therefore begin at 0 instead of taking over the count.
    SmartPtr<CUnit> held(new CUnit(MakeUnit(u"t", u"a")));
    SmartPtr<CUnit> second = held, third = held;
    CUnit copy(*held);
    EXPECT_EQ(copy.RefCount(), 0u);
    copy.m_attributes[u"id"] = attr_value(std::u16string(u"changed"));
    EXPECT_EQ(held->m_attributes.at(u"id").as_string(), u"a");
    // insertion keeps the first value
    copy.m_attributes.insert({u"id", attr_value(std::u16string(u"other"))});
    EXPECT_EQ(copy.m_attributes.at(u"id").as_string(), u"changed");
}

TEST(Schema, Version717HasFourTypesInCodeUnitOrderWithOneKeyEach)
{
    const TSchema schema = GetSchemaRepository()->GetSchema({7, 17});
    std::vector<std::u16string> types;
    for (const auto& [name, info] : schema) types.push_back(name);
    EXPECT_EQ(types, (std::vector<std::u16string>{u"computer", u"organizationalUnit", u"velmoraTWOMS",
                                                  u"velmoraTWPolicyObject"}));
    size_t attributes = 0;
    for (const auto& [name, info] : schema) {
        attributes += info.attributes.size();
        int keys = 0;
        // FindPrimaryKey gives back a single name, so its answer is unambiguous only while exactly
        // one attribute of a type is flagged.
        for (const auto& [a, i] : info.attributes) keys += i.pk;
        EXPECT_EQ(keys, 1) << torva::to_utf8(name);
    }
    EXPECT_EQ(attributes, 42u);

    struct Key { const char16_t* type; const char16_t* key; EType keyType; };
    for (const Key k : {Key{u"computer", u"velmoraTWObjectSid", EType::SID},
                        Key{u"velmoraTWOMS", u"velmoraTWOMSSID", EType::SID},
                        Key{u"velmoraTWPolicyObject", u"velmoraTWObjectGuid", EType::GUID},
                        Key{u"organizationalUnit", u"velmoraTWObjectGuid", EType::GUID}}) {
        std::u16string name;
        EType type{};
        ASSERT_TRUE(FindPrimaryKey(schema.at(k.type).attributes, name, type));
        EXPECT_EQ(name, k.key);
        EXPECT_EQ(type, k.keyType);
    }
    const auto& computer = schema.at(u"computer").attributes;
    std::vector<std::u16string> order;
    for (const auto& [a, i] : computer) order.push_back(a);
    // lower-case letters sort after upper-case ones
    const auto pos = [&](const char16_t* n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
    // An order that ignores case would fail here: R is U+0052 and f is U+0066, so fAgent comes
    // after RegWSSystem. In the same way the names with Tw follow all those with TW.
    EXPECT_EQ(pos(u"velmoraTWComputerfAgent"), pos(u"velmoraTWComputerRegWSSystem") + 1);
    EXPECT_EQ(pos(u"velmoraTwComputerCriticalityLevel"), pos(u"velmoraTWProductVersionMinor") + 1);
    EXPECT_EQ(order.back(), u"velmoraTwProductLicense");
    EXPECT_EQ(schema.at(u"organizationalUnit").prefix, u"OU=");
    EXPECT_EQ(schema.at(u"velmoraTWPolicyObject").dn, u"CN=Policies,CN=Tarnwick 5.0 Configuration,");
}

TEST(Schema, OtherVersionsAreEmptyAndCopiesAreIndependent)
{
    auto repository = GetSchemaRepository();
    // Callers share one repository, so a change reaching its stored schema would be seen by later
    // callers. That is why the erase below must affect the copy alone.
    EXPECT_EQ(repository.get(), GetSchemaRepository().get());
    // Both numbers have to match: 7.16 shares the major number and 8.17 the minor, yet each gives
    // an empty schema and no exception.
    for (const TSchemaVersion v : {TSchemaVersion{7, 16}, TSchemaVersion{8, 17}, TSchemaVersion{0, 0}})
        EXPECT_TRUE(repository->GetSchema(v).empty());
    TSchema copy = repository->GetSchema({7, 17});
    copy.erase(u"computer");
    EXPECT_EQ(repository->GetSchema({7, 17}).size(), 4u);
}

namespace {
// A reader of fixed units and a writer that records every call.
class CFakeReader : public IReader {
public:
    std::vector<std::vector<CUnit>> types;
    size_t position = 0;
    // Set by Reset and used up by the next MoveNext, which then goes to index 0 instead of one
    // further.
    bool before = false;
    void Reset() override { before = true; }
    bool MoveNext() override
    {
        // With three types the positions after Reset are 0, 1, 2 and then 3, which is no longer
        // below the size and ends the walk.
        position = before ? 0 : position + 1;
        before = false;
        return position < types.size();
    }
    CUnitEnumerator GetCurrent() override { return CUnitEnumerator(types.at(position)); }
    TSchemaVersion GetSchemaVersion() override { return {7, 17}; }
    torva::_time_t GetBackupDate() override { return torva::_time_t(1234); }
    TDomainInfo GetDomainInfo() override { return {u"id", u"name", u"cn", u"dn"}; }
};

class CFakeWriter : public IWriter {
public:
    std::vector<std::string> calls;
    bool failSchema = false;
    void Save(const CUnit& unit, bool isCreateNew) override
    {
        calls.push_back("Save " + torva::to_utf8(unit.m_attributes.at(u"id").as_string()) +
                        (isCreateNew ? " new" : ""));
    }
    // Logs a text of its own, so a Transfer that lost the create-new flag by calling this overload
    // would fail the comparison.
    void Save(const CUnit&) override { calls.push_back("Save-default"); }
    void SetSchemaVersion(const TSchemaVersion& v, bool ignore) override
    {
        // Logged before the throw, so a test can see that the check was reached.
        calls.push_back("Schema " + std::to_string(v.Major) + "." + std::to_string(v.Minor) + (ignore ? " ignore" : ""));
        if (failSchema) throw std::runtime_error("different");
    }
    void SetBackupDate(const torva::_time_t& d) override { calls.push_back("Date " + std::to_string(d.milliseconds())); }
    void SetDomainInfo(const TDomainInfo& i) override { calls.push_back("Domain " + torva::to_utf8(i.dn)); }
    void Flush(bool del) override { calls.push_back(del ? "Flush delete" : "Flush"); }
};
} // namespace

TEST(Transfer, CopiesHeadersThenUnitsTypeByTypeThenFlushes)
{
    SmartPtr<CFakeReader> reader(new CFakeReader);
    // The empty type in the middle must neither end the transfer nor leave a trace in the log.
    reader->types = {{MakeUnit(u"a", u"1"), MakeUnit(u"a", u"2")}, {}, {MakeUnit(u"c", u"3")}};
    SmartPtr<CFakeWriter> writer(new CFakeWriter);
    // The two true flags appear as " new" on each Save and as "Flush delete", the false one as a
    // Schema entry without " ignore". The local pointers keep both objects alive, so the log can
    // still be read afterwards.
    Transfer(SmartPtr<IReader>(reader.get()), SmartPtr<IWriter>(writer.get()), true, true, false);
    EXPECT_EQ(writer->calls, (std::vector<std::string>{"Date 1234", "Domain dn", "Schema 7.17", "Save 1 new",
                                                       "Save 2 new", "Save 3 new", "Flush delete"}));
}

TEST(Transfer, AFailingSchemaCheckSavesNothingAndDoesNotFlush)
{
    SmartPtr<CFakeReader> reader(new CFakeReader);
    reader->types = {{MakeUnit(u"a", u"1")}};
    SmartPtr<CFakeWriter> writer(new CFakeWriter);
    writer->failSchema = true;
    EXPECT_THROW(Transfer(SmartPtr<IReader>(reader.get()), SmartPtr<IWriter>(writer.get()), false, true, false),
                 std::runtime_error);
    // Date and domain go to the writer ahead of the schema check, so they are logged although it
    // throws.
    EXPECT_EQ(writer->calls, (std::vector<std::string>{"Date 1234", "Domain dn", "Schema 7.17"}));
}
