// The restore's comparison of units with the server's objects: digests of
// attribute values as multisets of byte strings, and the attributes a unit
// would have to replace.

#include "storage/ServerObjects.h"
#include "storage/FileUnits.h"
#include "support/Ascii.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

using bcp::attr_value;
using bcp::CServerObjects;
using bcp::CUnit;
using bcp::DigestOf;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
attr_value One(const std::string& text) { return attr_value(Bytes(text)); }
attr_value Many(const std::vector<std::u16string>& texts) { return attr_value(texts); }

const bcp::TAttributes kAttributes = {
    {u"a", {bcp::EType::String, true}},
    {u"b", {bcp::EType::MultiString, false}},
    {u"c", {bcp::EType::Blob, false}},
};
const std::u16string kDn = u"CN=X,CN=Computers,DC=SecDom,DC=Tarnwick";

CServerObjects Holding(const std::map<std::u16string, attr_value>& values)
{
    CServerObjects objects(kAttributes);
    objects.Record(kDn, [&](const std::u16string& name) {
        const auto it = values.find(name);
        return it == values.end() ? attr_value() : it->second;
    });
    return objects;
}

CUnit UnitWith(const std::map<std::u16string, attr_value>& values)
{
    CUnit unit(u"computer");
    for (const auto& [name, value] : values) unit.m_attributes[name] = value;
    return unit;
}

} // namespace

TEST(AttributeDigest, ValuesCompareAsMultisetsOfByteStrings)
{
    const struct {
        const char* name;
        attr_value left, right;
        bool equal;
    } cases[] = {
        {"the same bytes", One("abc"), One("abc"), true},
        {"a trailing zero byte is a different value", One("abc"), attr_value(std::u16string(u"abc")), false},
        {"letters differing in case are different values", One("abc"), One("ABC"), false},
        {"the order of several values does not count", Many({u"x", u"y", u"z"}), Many({u"z", u"x", u"y"}), true},
        {"a repeated value counts twice", Many({u"x", u"x"}), Many({u"x"}), false},
        {"value boundaries count", Many({u"ab"}), Many({u"a", u"b"}), false},
        {"one value packed or plain is the same value", Many({u"x"}), One("x"), true},
        {"no value and an absent attribute are alike", attr_value(), Many({}), true},
        {"no value differs from an empty string", attr_value(), One(std::string(1, '\0')), false},
    };
    for (const auto& c : cases) EXPECT_EQ(DigestOf(c.left) == DigestOf(c.right), c.equal) << c.name;
}

TEST(ServerObjects, DifferingListsTheUnitsAttributesWhoseValuesDifferInSchemaOrder)
{
    const std::map<std::u16string, attr_value> server = {{u"a", One("key")}, {u"b", Many({u"1", u"2"})}};
    const struct {
        const char* name;
        std::map<std::u16string, attr_value> unit;
        std::vector<std::u16string> differing;
    } cases[] = {
        {"equal values, multi-valued in another order", {{u"a", One("key")}, {u"b", Many({u"2", u"1"})}}, {}},
        {"an attribute the unit lacks is not compared", {{u"a", One("key")}}, {}},
        {"an empty value where the server has none is equal", {{u"a", One("key")}, {u"c", attr_value()}}, {}},
        {"attributes outside the schema are not compared", {{u"a", One("key")}, {u"zz", One("other")}}, {}},
        {"one value of several changed", {{u"a", One("key")}, {u"b", Many({u"1", u"3"})}}, {u"b"}},
        {"every differing attribute, in schema order",
         {{u"c", One("blob")}, {u"b", attr_value()}, {u"a", One("key2")}},
         {u"a", u"b", u"c"}},
    };
    const CServerObjects objects = Holding(server);
    for (const auto& c : cases) EXPECT_EQ(objects.Differing(kDn, UnitWith(c.unit)), c.differing) << c.name;
}

TEST(ServerObjects, TextsCompareWithoutOneTerminatingZeroByteOtherValuesByEveryByte)
{
    const std::vector<uint8_t> l1 = Bytes(std::string("L1\0", 3)), l2 = Bytes("L2");
    const attr_value listWithZero(std::vector<std::span<const uint8_t>>{l1, l2});
    const CServerObjects objects =
        Holding({{u"a", One(std::string("key\0", 4))}, {u"b", listWithZero}, {u"c", One(std::string("x\0", 2))}});
    const struct {
        const char* name;
        std::map<std::u16string, attr_value> unit;
        std::vector<std::u16string> differing;
    } cases[] = {
        {"a text with or without its terminator", {{u"a", One("key")}, {u"b", Many({u"L2", u"L1"})}}, {}},
        {"a text as the file reads it", {{u"a", attr_value(std::u16string(u"key"))}}, {}},
        {"two zero bytes are one more than a terminator", {{u"a", One(std::string("key\0\0", 5))}}, {u"a"}},
        {"a blob counts every byte", {{u"c", One("x")}}, {u"c"}},
        {"no text where the server has one", {{u"a", attr_value(nullptr)}}, {u"a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(objects.Differing(kDn, UnitWith(c.unit)), c.differing) << c.name;

    // A terminator alone is the empty text, which a backup file holds as no value.
    const CServerObjects empty = Holding({{u"a", One(std::string(1, '\0'))}});
    EXPECT_TRUE(empty.Differing(kDn, UnitWith({{u"a", attr_value(nullptr)}})).empty());
    EXPECT_EQ(empty.Differing(kDn, UnitWith({{u"a", One("key")}})), std::vector<std::u16string>{u"a"});
}

TEST(ServerObjects, AnObjectIsFoundByItsDnInAnyCaseOfItsLetters)
{
    const CServerObjects objects = Holding({{u"a", One("key")}});
    EXPECT_TRUE(objects.Holds(u"cn=x,cn=computers,dc=secdom,dc=tarnwick"));
    EXPECT_FALSE(objects.Holds(u"CN=Y,CN=Computers,DC=SecDom,DC=Tarnwick"));
    EXPECT_EQ(objects.Differing(u"CN=X,CN=COMPUTERS,DC=SECDOM,DC=TARNWICK", UnitWith({{u"a", One("key")}})),
              std::vector<std::u16string>{});
}

TEST(ServerObjects, ALaterUnitComparesWithWhatTheEarlierOneWrote)
{
    CServerObjects objects = Holding({{u"a", One("key")}, {u"b", Many({u"1"})}});
    const CUnit first = UnitWith({{u"a", One("key")}, {u"b", Many({u"2"})}});
    ASSERT_EQ(objects.Differing(kDn, first), std::vector<std::u16string>{u"b"});
    objects.Written(kDn, first);
    EXPECT_TRUE(objects.Differing(kDn, first).empty());
    EXPECT_EQ(objects.Differing(kDn, UnitWith({{u"b", Many({u"1"})}})), std::vector<std::u16string>{u"b"});
}

TEST(ServerObjects, ACreatedObjectHoldsTheUnitsValuesAndNothingElse)
{
    CServerObjects objects(kAttributes);
    const std::u16string dn = u"CN=New,CN=Computers,DC=SecDom,DC=Tarnwick";
    const CUnit unit = UnitWith({{u"a", One("new")}, {u"c", One("blob")}});
    EXPECT_FALSE(objects.Holds(dn));
    EXPECT_EQ(objects.Differing(dn, unit), (std::vector<std::u16string>{u"a", u"c"}));
    objects.Written(dn, unit);
    EXPECT_TRUE(objects.Holds(dn));
    EXPECT_TRUE(objects.Differing(dn, unit).empty());
    EXPECT_TRUE(objects.Differing(dn, UnitWith({{u"b", attr_value()}})).empty());
    EXPECT_EQ(objects.Differing(dn, UnitWith({{u"b", Many({u"1"})}})), std::vector<std::u16string>{u"b"});
}

// What the test of a file keeps of a unit (the attributes it holds and one
// digest of their values) tells the same as the comparison of the unit.
TEST(ServerObjects, AUnitsDigestMatchesExactlyWhenNoAttributeDiffers)
{
    const std::vector<uint8_t> l1 = Bytes(std::string("L1\0", 3)), l2 = Bytes("L2");
    const CServerObjects objects = Holding({{u"a", One(std::string("key\0", 4))},
                                            {u"b", attr_value(std::vector<std::span<const uint8_t>>{l1, l2})}});
    const bcp::TSchema schema = {{u"computer", bcp::TUnitInfo{u"CN=", u"CN=Computers,", kAttributes}}};
    const struct {
        const char* name;
        std::map<std::u16string, attr_value> unit;
    } cases[] = {
        {"every value equal, texts without their terminators", {{u"a", One("key")}, {u"b", Many({u"L2", u"L1"})}}},
        {"only the attributes the unit holds count", {{u"b", Many({u"L1", u"L2"})}}},
        {"an empty value where the server has none", {{u"a", One("key")}, {u"c", attr_value()}}},
        {"a unit holding no attribute", {}},
        {"one value of a list differs", {{u"a", One("key")}, {u"b", Many({u"L1", u"L3"})}}},
        {"a value where the server has none", {{u"a", One("key")}, {u"c", One("x")}}},
        {"the same values under another attribute", {{u"a", Many({u"L1", u"L2"})}}},
    };
    for (const auto& c : cases) {
        const CUnit unit = UnitWith(c.unit);
        bcp::CFileUnits units;
        units.Add(schema, u"computer", u"stream", unit);
        ASSERT_EQ(units.Units().size(), 1u);
        const auto& kept = units.Units().front();
        EXPECT_EQ(objects.Matches(kDn, kept.held, kept.digest), objects.Differing(kDn, unit).empty()) << c.name;
        EXPECT_FALSE(objects.Matches(u"CN=Y,CN=Computers,DC=SecDom,DC=Tarnwick", kept.held, kept.digest)) << c.name;
    }
}

// Objects kept compactly (an object at its key's usual DN without its DN,
// texts of other characters than ASCII as they are) are found and named as
// the server spelt them, keys told apart by every character.
TEST(ServerObjects, ObjectsAreFoundAndNamedAsTheServerSpeltThemWhereverTheyAre)
{
    const auto usual = [](const std::u16string& key) { return u"CN=" + key + u",CN=Computers,DC=D"; };
    CServerObjects objects(kAttributes, usual);
    const auto none = [](const std::u16string&) { return attr_value(); };
    const struct {
        std::u16string dn;
        std::optional<std::u16string> key;
    } recorded[] = {
        {u"CN=k1,CN=Computers,DC=D", u"k1"},       // at its usual DN
        {u"cn=k2,cn=computers,dc=d", u"k2"},       // there, spelt otherwise
        {u"CN=elsewhere,DC=D", u"k1"},             // the key again, elsewhere
        {u"CN=Zähler,CN=Computers,DC=D", u"Zähler"}, // other characters than ASCII
        {u"CN=keyless,DC=D", std::nullopt},
        {u"CN=K1,CN=Computers,DC=D,DC=X", u"K1"},  // a key differing in case is another key
    };
    for (const auto& r : recorded) objects.Record(r.dn, r.key, none);
    ASSERT_EQ(objects.Size(), std::size(recorded));

    std::vector<std::pair<std::u16string, std::optional<std::u16string>>> listed;
    objects.ForEach([&](const std::u16string& dn, const std::optional<std::u16string>& key) { listed.emplace_back(dn, key); });
    ASSERT_EQ(listed.size(), std::size(recorded));
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].first, recorded[i].dn) << i;
        EXPECT_EQ(listed[i].second, recorded[i].key) << i;
        std::optional<std::u16string> key = u"?";
        EXPECT_TRUE(objects.KeyAt(torva::ascii_uppered(std::u16string_view(recorded[i].dn)), key)) << i;
        EXPECT_EQ(key, recorded[i].key) << i;
    }
    EXPECT_EQ(objects.Holding(u"k1"), (std::vector<std::u16string>{u"CN=k1,CN=Computers,DC=D", u"CN=elsewhere,DC=D"}));
    EXPECT_EQ(objects.Holding(u"K1"), std::vector<std::u16string>{u"CN=K1,CN=Computers,DC=D,DC=X"});
    EXPECT_EQ(objects.Holding(u"Zähler"), std::vector<std::u16string>{u"CN=Zähler,CN=Computers,DC=D"});
    EXPECT_TRUE(objects.Holding(u"k3").empty());
    std::optional<std::u16string> key;
    EXPECT_FALSE(objects.KeyAt(u"CN=k3,CN=Computers,DC=D", key));
    EXPECT_FALSE(objects.Holds(u"CN=Zahler,CN=Computers,DC=D"));
}

// Enough objects that the index grows many times; each is found again.
TEST(ServerObjects, EveryOneOfManyObjectsIsFoundByDnAndKey)
{
    CServerObjects objects(kAttributes, [](const std::u16string& key) { return u"CN=" + key + u",DC=D"; });
    const auto name = [](int n) { return u"S-1-5-21-" + torva::from_utf8(std::to_string(n)); };
    for (int n = 0; n < 5000; ++n)
        objects.Record(n % 3 ? u"CN=" + name(n) + u",DC=D" : u"CN=o" + name(n) + u",DC=E", name(n),
                       [&](const std::u16string& attribute) { return attribute == u"a" ? One(std::to_string(n)) : attr_value(); });
    for (int n = 0; n < 5000; ++n) {
        const std::u16string dn = n % 3 ? u"CN=" + name(n) + u",DC=D" : u"CN=o" + name(n) + u",DC=E";
        ASSERT_EQ(objects.Holding(name(n)), std::vector<std::u16string>{dn}) << n;
        ASSERT_TRUE(objects.Differing(dn, UnitWith({{u"a", One(std::to_string(n))}})).empty()) << n;
        ASSERT_EQ(objects.Differing(dn, UnitWith({{u"a", One(std::to_string(n + 1))}})), std::vector<std::u16string>{u"a"})
            << n;
    }
}

// The attributes' digests in the temporary file or, without one, in memory:
// the comparisons come out alike, also after writes.
TEST(ServerObjects, DigestsInTheTemporaryFileAndInMemoryCompareAlike)
{
    const bcp::TSchema schema = {{u"computer", bcp::TUnitInfo{u"CN=", u"CN=Computers,", kAttributes}}};
    const auto dn = [](int n) { return u"CN=" + std::u16string(1, char16_t(u'A' + n)) + u",DC=D"; };
    const auto value = [](int n, int attribute) { return One(std::to_string(n * 10 + attribute)); };
    for (const bool spill : {true, false}) {
        SCOPED_TRACE(spill ? "in the file" : "in memory");
        CServerObjects objects(kAttributes, {}, spill);
        for (int n = 0; n < 20; ++n)
            objects.Record(dn(n), [&](const std::u16string& name) { return value(n, name == u"a" ? 0 : name == u"b" ? 1 : 2); });
        const CUnit same = UnitWith({{u"a", value(7, 0)}, {u"b", value(7, 1)}, {u"c", value(7, 2)}});
        const CUnit part = UnitWith({{u"b", value(7, 1)}});
        const CUnit other = UnitWith({{u"a", value(7, 0)}, {u"b", value(8, 1)}, {u"c", value(7, 2)}});
        for (const CUnit* unit : {&same, &part, &other}) {
            bcp::CFileUnits units;
            units.Add(schema, u"computer", u"s", *unit);
            const auto& kept = units.Units().front();
            EXPECT_EQ(objects.Matches(dn(7), kept.held, kept.digest), unit != &other);
        }
        EXPECT_EQ(objects.Differing(dn(7), other), std::vector<std::u16string>{u"b"});
        objects.Written(dn(7), other);
        EXPECT_TRUE(objects.Differing(dn(7), other).empty());
        EXPECT_EQ(objects.Differing(dn(7), same), std::vector<std::u16string>{u"b"});
        EXPECT_TRUE(objects.Differing(dn(6), UnitWith({{u"c", value(6, 2)}})).empty());
        objects.Written(u"CN=new,DC=D", same);
        EXPECT_TRUE(objects.Differing(u"CN=new,DC=D", same).empty());
        EXPECT_TRUE(objects.Differing(dn(19), UnitWith({{u"a", value(19, 0)}})).empty()) << "a later object is intact";
    }
}
