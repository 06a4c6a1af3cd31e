// The restore's comparison of units with the server's objects: digests of
// attribute values as multisets of byte strings, and the attributes a unit
// would have to replace.

#include "storage/ServerObjects.h"
#include "storage/FileUnits.h"
#include "support/Ascii.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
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
    for (const auto& c : cases) EXPECT_EQ(objects.Differing(0, UnitWith(c.unit)), c.differing) << c.name;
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
    for (const auto& c : cases) EXPECT_EQ(objects.Differing(0, UnitWith(c.unit)), c.differing) << c.name;

    // A terminator alone is the empty text, which a backup file holds as no value.
    const CServerObjects empty = Holding({{u"a", One(std::string(1, '\0'))}});
    EXPECT_TRUE(empty.Differing(0, UnitWith({{u"a", attr_value(nullptr)}})).empty());
    EXPECT_EQ(empty.Differing(0, UnitWith({{u"a", One("key")}})), std::vector<std::u16string>{u"a"});
}

// One object read twice, the second time with its DN in another case and
// other values: it is one object, and the later reading holds.
TEST(ServerObjects, AnObjectReadAgainAtItsDnInAnyCaseIsOneObjectAsReadLast)
{
    CServerObjects objects(kAttributes);
    objects.Record(kDn, u"k", [](const std::u16string& name) { return name == u"a" ? One("old") : attr_value(); });
    objects.Record(u"CN=Y,CN=Computers,DC=SecDom,DC=Tarnwick", u"k2", [](const std::u16string&) { return attr_value(); });
    objects.Record(u"cn=x,cn=computers,dc=secdom,dc=tarnwick", u"k",
                   [](const std::u16string& name) { return name == u"a" ? One("new") : attr_value(); });
    for (const bool byKey : {true, false}) {
        CServerObjects::CReader reader = byKey ? objects.ByKey() : objects.ByDn();
        std::vector<uint32_t> numbers;
        for (CServerObjects::TObject object; reader.Next(object);) numbers.push_back(object.number);
        EXPECT_EQ(numbers, (std::vector<uint32_t>{2, 1})) << byKey;
    }
    EXPECT_FALSE(objects.Holds(0));
    EXPECT_TRUE(objects.Holds(2));
    EXPECT_TRUE(objects.Differing(2, UnitWith({{u"a", One("new")}})).empty());
    EXPECT_FALSE(objects.Holds(CServerObjects::kNone));
}

TEST(ServerObjects, ALaterUnitComparesWithWhatTheEarlierOneWrote)
{
    CServerObjects objects = Holding({{u"a", One("key")}, {u"b", Many({u"1"})}});
    const CUnit first = UnitWith({{u"a", One("key")}, {u"b", Many({u"2"})}});
    ASSERT_EQ(objects.Differing(0, first), std::vector<std::u16string>{u"b"});
    objects.Written(0, first);
    EXPECT_TRUE(objects.Differing(0, first).empty());
    EXPECT_EQ(objects.Differing(0, UnitWith({{u"b", Many({u"1"})}})), std::vector<std::u16string>{u"b"});
}

TEST(ServerObjects, ACreatedObjectHoldsTheUnitsValuesAndNothingElse)
{
    CServerObjects objects(kAttributes);
    const uint32_t created = 0;
    const CUnit unit = UnitWith({{u"a", One("new")}, {u"c", One("blob")}});
    EXPECT_FALSE(objects.Holds(created));
    EXPECT_EQ(objects.Differing(created, unit), (std::vector<std::u16string>{u"a", u"c"}));
    objects.Written(created, unit);
    EXPECT_TRUE(objects.Holds(created));
    EXPECT_TRUE(objects.Differing(created, unit).empty());
    EXPECT_TRUE(objects.Differing(created, UnitWith({{u"b", attr_value()}})).empty());
    EXPECT_EQ(objects.Differing(created, UnitWith({{u"b", Many({u"1"})}})), std::vector<std::u16string>{u"b"});
    EXPECT_FALSE(objects.Holds(created + 1));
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
        EXPECT_EQ(objects.Matches(0, kept.held, kept.digest), objects.Differing(0, unit).empty()) << c.name;
        EXPECT_FALSE(objects.Matches(1, kept.held, kept.digest)) << c.name;
        EXPECT_FALSE(objects.Matches(CServerObjects::kNone, kept.held, kept.digest)) << c.name;
    }
}

// The objects read back in key order and in DN order, named as the server
// spelt them (at their key's usual DN, spelt otherwise, elsewhere), keys
// told apart by every character, texts of other characters than ASCII as
// they are.
TEST(ServerObjects, ObjectsReadInKeyAndDnOrderAsTheServerSpeltThem)
{
    // An object at its key's usual DN is kept without its DN.
    const auto usual = [](const std::u16string& key) { return u"CN=" + key + u",CN=Computers,DC=D"; };
    CServerObjects objects(kAttributes, usual);
    const auto none = [](const std::u16string&) { return attr_value(); };
    const struct {
        std::u16string dn;
        std::optional<std::u16string> key;
    } recorded[] = {
        {u"CN=k1,CN=Computers,DC=D", u"k1"},         // at its usual DN
        {u"cn=k2,cn=computers,dc=d", u"k2"},         // there, spelt otherwise
        {u"CN=elsewhere,DC=D", u"k1"},               // the key again, elsewhere
        {u"CN=Zähler,CN=Computers,DC=D", u"Zähler"}, // other characters than ASCII
        {u"CN=keyless,DC=D", std::nullopt},
        {u"CN=K1,CN=Computers,DC=D,DC=X", u"K1"},    // a key differing in case is another key
    };
    for (const auto& r : recorded) objects.Record(r.dn, r.key, none);
    ASSERT_EQ(objects.Size(), std::size(recorded));
    const auto read = [](CServerObjects::CReader reader) {
        std::vector<uint32_t> numbers;
        for (CServerObjects::TObject object; reader.Next(object);) numbers.push_back(object.number);
        return numbers;
    };
    EXPECT_EQ(read(objects.ByKey()), (std::vector<uint32_t>{5, 3, 0, 2, 1}));
    EXPECT_EQ(read(objects.ByDn()), (std::vector<uint32_t>{2, 0, 5, 1, 4, 3}));
    CServerObjects::CReader reader = objects.ByDn();
    for (CServerObjects::TObject object; reader.Next(object);) {
        EXPECT_EQ(object.dn, recorded[object.number].dn) << object.number;
        EXPECT_EQ(object.key, recorded[object.number].key) << object.number;
    }
    reader = objects.ByKey();
    for (CServerObjects::TObject object; reader.Next(object);) {
        EXPECT_EQ(object.dn, recorded[object.number].dn) << object.number;
        EXPECT_EQ(object.key, recorded[object.number].key) << object.number;
    }
}

// Enough objects that the sorted orders go to their temporary files; each
// is read back once, in order, with its own digests.
TEST(ServerObjects, EveryOneOfManyObjectsReadsBackInOrderWithItsDigests)
{
    CServerObjects objects(kAttributes);
    const auto name = [](int n) { return u"S-1-5-21-" + torva::from_utf8(std::to_string(n)); };
    const auto dn = [&](int n) { return n % 3 ? u"CN=" + name(n) + u",DC=D" : u"CN=o" + name(n) + u",DC=E"; };
    constexpr int kObjects = 20000;
    for (int n = 0; n < kObjects; ++n)
        objects.Record(dn(n), name(n), [&](const std::u16string& attribute) {
            return attribute == u"a" ? One(std::to_string(n)) : attr_value();
        });
    for (const bool byKey : {true, false}) {
        CServerObjects::CReader reader = byKey ? objects.ByKey() : objects.ByDn();
        std::vector<bool> seen(kObjects);
        std::u16string previous;
        size_t count = 0;
        for (CServerObjects::TObject object; reader.Next(object); ++count) {
            ASSERT_LT(object.number, static_cast<uint32_t>(kObjects));
            const int n = static_cast<int>(object.number);
            ASSERT_FALSE(seen[object.number]) << n;
            seen[object.number] = true;
            ASSERT_EQ(object.key, name(n));
            ASSERT_EQ(object.dn, dn(n));
            const std::u16string order = byKey ? *object.key : bcp::FoldDn(object.dn);
            ASSERT_LE(previous, order) << n;
            previous = order;
        }
        EXPECT_EQ(count, static_cast<size_t>(kObjects)) << byKey;
    }
    for (int n = 0; n < kObjects; n += 97) {
        const auto number = static_cast<uint32_t>(n);
        ASSERT_TRUE(objects.Differing(number, UnitWith({{u"a", One(std::to_string(n))}})).empty()) << n;
        ASSERT_EQ(objects.Differing(number, UnitWith({{u"a", One(std::to_string(n + 1))}})),
                  std::vector<std::u16string>{u"a"})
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
            EXPECT_EQ(objects.Matches(7, kept.held, kept.digest), unit != &other);
        }
        EXPECT_EQ(objects.Differing(7, other), std::vector<std::u16string>{u"b"});
        objects.Written(7, other);
        EXPECT_TRUE(objects.Differing(7, other).empty());
        EXPECT_EQ(objects.Differing(7, same), std::vector<std::u16string>{u"b"});
        EXPECT_TRUE(objects.Differing(6, UnitWith({{u"c", value(6, 2)}})).empty());
        // A created object's number may lie past the next one.
        objects.Written(22, same);
        EXPECT_TRUE(objects.Differing(22, same).empty());
        EXPECT_FALSE(objects.Holds(21));
        EXPECT_TRUE(objects.Differing(19, UnitWith({{u"a", value(19, 0)}})).empty()) << "a later object is intact";
    }
}

// The restore's split read digests each object on the thread that read it
// while the main thread records the objects digested before: what is
// recorded so reads back as objects recorded one by one.
TEST(ServerObjects, ObjectsPreparedOnOtherThreadsWhileOthersAreRecordedReadAsRecordedInTurn)
{
    constexpr size_t kObjects = 600, kThreads = 3;
    const auto key = [](size_t i) { return torva::from_utf8("k" + std::to_string((i * 7919) % kObjects)); };
    const auto dn = [](size_t i) { return torva::from_utf8("CN=O" + std::to_string(i) + ",CN=Computers,DC=D"); };
    const auto valueOf = [](size_t i) {
        return [i](const std::u16string& name) {
            if (name == u"b" && i % 3 == 0) return attr_value();
            return Many({name + torva::from_utf8(std::to_string(i)), u"x"});
        };
    };
    CServerObjects one(kAttributes), several(kAttributes);
    for (size_t i = 0; i < kObjects; ++i) one.Record(dn(i), key(i), valueOf(i));

    std::vector<std::optional<CServerObjects::TPrepared>> made(kObjects);
    std::vector<std::atomic<bool>> ready(kObjects);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = t; i < kObjects; i += kThreads) {
                made[i] = several.Prepare(dn(i), key(i), valueOf(i));
                ready[i].store(true, std::memory_order_release);
            }
        });
    for (size_t i = 0; i < kObjects; ++i) {
        while (!ready[i].load(std::memory_order_acquire)) std::this_thread::yield();
        several.Record(std::move(*made[i]));
    }
    for (std::thread& t : threads) t.join();

    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "by key" : "by DN");
        CServerObjects::CReader a = byKey ? one.ByKey() : one.ByDn(), b = byKey ? several.ByKey() : several.ByDn();
        size_t read = 0;
        for (CServerObjects::TObject x, y; a.Next(x);) {
            ASSERT_TRUE(b.Next(y));
            EXPECT_EQ(x.number, y.number);
            EXPECT_EQ(x.dn, y.dn);
            EXPECT_EQ(x.key, y.key);
            EXPECT_EQ(x.all, y.all);
            ++read;
        }
        EXPECT_EQ(read, kObjects);
    }
    const CUnit unit = UnitWith({{u"a", Many({u"a7", u"x"})}, {u"c", Many({u"c7", u"x"})}});
    EXPECT_EQ(several.Differing(7, unit), one.Differing(7, unit));
    EXPECT_TRUE(several.Differing(7, unit).empty());
}
