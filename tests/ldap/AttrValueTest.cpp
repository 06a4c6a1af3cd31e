#include "ldap/AttrValue.h"

#include <gtest/gtest.h>

#include <lber.h>

using namespace LdapHelper;

namespace {

using bytes = std::vector<uint8_t>;

// The stored form of a value. A list has a 4-byte length, low byte first, before each entry; a
// single value has no prefix.
struct shape {
    bytes data;
    uint32_t blocks;
    bool multi;
};

// The three parts are checked separately, so a failure shows which one is wrong; the text names
// the case.
void expect_shape(const attr_value& v, const shape& s, const char* what)
{
    EXPECT_EQ(v.data(), s.data) << what;
    EXPECT_EQ(v.blocks(), s.blocks) << what;
    EXPECT_EQ(v.multi(), s.multi) << what;
}

} // namespace

TEST(AttrValue, Constructors)
{
    const uint8_t sid[] = {1, 1, 0, 0, 0, 0, 0, 5, 11, 0, 0, 0};
    const uint8_t raw[] = {9, 8, 7};
    // An owned string keeps a closing zero byte, while the same text given as a pointer does not.
    // An empty pointer text is still one value of a single zero byte, and a null pointer is no
    // value.
    expect_shape(attr_value(std::u16string(u"ab")), {{0x61, 0x62, 0x00}, 1, false}, "owned string");
    expect_shape(attr_value(std::u16string()), {{0x00}, 1, false}, "empty owned string");
    expect_shape(attr_value(u"ab"), {{0x61, 0x62}, 1, false}, "text pointer");
    expect_shape(attr_value(u""), {{0x00}, 1, false}, "empty text pointer");
    expect_shape(attr_value(static_cast<const char16_t*>(nullptr)), {{}, 0, false}, "null text pointer");
    expect_shape(attr_value(std::u16string(u"\u00e9")), {{0xC3, 0xA9, 0x00}, 1, false}, "UTF-8");
    expect_shape(attr_value(std::vector<std::u16string>{}), {{}, 0, true}, "empty list");
    // A list of one stays a list, with its length prefix, unlike a single string.
    expect_shape(attr_value(std::vector<std::u16string>{u"x"}), {{1, 0, 0, 0, 0x78}, 1, true}, "list of one");
    // "ab" gives 2, 0, 0, 0 and its two letters; the empty entry gives four zero bytes and still
    // counts as a value.
    expect_shape(attr_value(std::vector<std::u16string>{u"ab", u""}), {{2, 0, 0, 0, 0x61, 0x62, 0, 0, 0, 0}, 2, true},
                 "list of two");
    expect_shape(attr_value(bytes{1, 2}), {{1, 2}, 1, false}, "bytes");
    expect_shape(attr_value(bytes{}), {{}, 0, false}, "no bytes");
    // Integers and booleans are stored as text, the form LDAP uses for them.
    expect_shape(attr_value(int32_t(-5)), {{'-', '5'}, 1, false}, "integer");
    expect_shape(attr_value(true), {{'T', 'R', 'U', 'E'}, 1, false}, "true");
    expect_shape(attr_value(false), {{'F', 'A', 'L', 'S', 'E'}, 1, false}, "false");
    expect_shape(attr_value(torva::CSid(sid, sizeof sid)), {bytes(sid, sid + sizeof sid), 1, false}, "SID");
    // The casts to size_t select the constructor that takes a length and a pointer. A zero length
    // or a null pointer gives no value.
    expect_shape(attr_value(size_t(3), raw), {{9, 8, 7}, 1, false}, "length and bytes");
    expect_shape(attr_value(size_t(0), raw), {{}, 0, false}, "no length");
    expect_shape(attr_value(size_t(3), nullptr), {{}, 0, false}, "no pointer");

    // The first three fields are stored low byte first, so 0x00112233 becomes 33 22 11 00. The
    // last eight bytes keep their order.
    const torva::GUID guid{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    expect_shape(attr_value(guid),
                 {{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, 1,
                  false},
                 "GUID");
    EXPECT_EQ(attr_value(guid).as_guid(), guid);
}

TEST(AttrValue, FromServerValueArrays)
{
    char a[] = "one";
    char b[] = "two!";
    berval va{3, a}, vb{4, b};
    berval* single[] = {&va, nullptr};
    berval* pair[] = {&va, &vb, nullptr};
    berval* none[] = {nullptr};
    expect_shape(attr_value_of(single), {{'o', 'n', 'e'}, 1, false}, "one value");
    expect_shape(attr_value_of(pair), {{3, 0, 0, 0, 'o', 'n', 'e', 4, 0, 0, 0, 't', 'w', 'o', '!'}, 2, true}, "two values");
    expect_shape(attr_value_of(none), {{}, 0, false}, "empty array");
    expect_shape(attr_value_of(static_cast<berval**>(nullptr)), {{}, 0, false}, "null array");
    // What a commit sends: the values without their length prefixes.
    EXPECT_EQ(attr_value_of(pair).values(), (std::vector<bytes>{{'o', 'n', 'e'}, {'t', 'w', 'o', '!'}}));
}

TEST(AttrValue, Accessors)
{
    EXPECT_EQ(attr_value(std::u16string(u"text")).as_string(), u"text");
    EXPECT_EQ(attr_value(std::vector<std::u16string>{u"x"}).as_string(), u"x");
    // A list of two has no single text, so the result is empty and not the first entry.
    EXPECT_EQ(attr_value(std::vector<std::u16string>{u"x", u"y"}).as_string(), u"");
    EXPECT_EQ(attr_value(std::vector<std::u16string>{u"x", u"y"}).as_strings(), (std::vector<std::u16string>{u"x", u"y"}));
    EXPECT_TRUE(attr_value(std::vector<std::u16string>{}).as_strings().empty());
    EXPECT_EQ(attr_value(std::u16string(u"a")).as_strings(), std::vector<std::u16string>{u"a"});
    // Reading stops at the first character that is not a digit: "12ab" gives 12. Leading spaces
    // and a sign are accepted, and text without a number gives 0.
    EXPECT_EQ(attr_value(bytes{'1', '2', 'a', 'b'}).as_int(), 12);
    EXPECT_EQ(attr_value(bytes{' ', '-', '7'}).as_int(), -7);
    EXPECT_EQ(attr_value(bytes{'x'}).as_int(), 0);
    // 4000000000 is above the signed limit of 2147483647 but fits in 32 unsigned bits.
    EXPECT_EQ(attr_value(bytes{'4', '0', '0', '0', '0', '0', '0', '0', '0', '0'}).as_ulong(), 4000000000u);
    // The comparison minds case: lower-case "true" reads as false.
    EXPECT_FALSE(attr_value(u"true").as_bool());
    EXPECT_TRUE(attr_value(u"TRUE").as_bool());
    // A GUID takes 16 bytes; with 15 the result is the zero GUID, not a partly filled one.
    EXPECT_EQ(attr_value(bytes(15, 1)).as_guid(), torva::GUID{});
}
