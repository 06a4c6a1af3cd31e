/*
 * Checks the one-line text that shows how an attribute changes from one value to another. Each
 * case gives a name, a type, the value before and the value after, and the exact line expected.
 * Single values are shown as "before -> after"; attributes with several values are shown as a
 * sorted list of additions and then removals. The helpers build the values from raw bytes, so a
 * case can hold zero bytes, broken UTF-8 or several values at once.
 */
#include "model/ValueLines.h"

#include <gtest/gtest.h>

#include "support/Text.h"

using namespace bcp;
using LdapHelper::attr_value;

namespace {

// One value of these bytes.
attr_value One(std::string_view bytes) { return attr_value(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

// Several values, packed as the server gives them.
attr_value Many(const std::vector<std::string>& values)
{
    // The spans only point into the strings of values, so those must live until attr_value has
    // been built from them. An empty string still adds a span of length 0, which is how a case
    // gets an empty value as opposed to no value.
    std::vector<std::span<const uint8_t>> spans;
    for (const auto& v : values) spans.emplace_back(reinterpret_cast<const uint8_t*>(v.data()), v.size());
    return attr_value(spans);
}

// part may be several bytes long: 80 times the two bytes D0 B6 is 160 bytes but 80 characters,
// which is what the cut at 80 counts.
std::string Repeat(std::string_view part, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i) out += part;
    return out;
}

struct TLineCase {
    const char* label;
    TValueChange change;
    std::string line;
};

} // namespace

TEST(ValueLines, EachAttributeShowsBothSidesSafeAndShort)
{
    // Two digits keep the order of the text the same as that of the numbers; v2 would sort after
    // v10.
    const std::vector<std::string> twelve = {"v01", "v02", "v03", "v04", "v05", "v06",
                                             "v07", "v08", "v09", "v10", "v11", "v12"};
    // Lists are compared as sets: from b, a, c to d, c, b, e the line adds d and e, removes a, and
    // says nothing of b and c. The limit of ten holds for each sign apart, so twelve additions
    // show ten and "(2 more added)" and still leave room for "- gone". For a binary value the two
    // colons count towards the 80 characters, which leaves 78 of base64. A real value reading
    // "(none)" is encoded so that it cannot pass for a missing one.
    const std::vector<TLineCase> cases = {
        {"printable text, also beyond ASCII, stands as it is",
         {u"s", EType::String, One("daily 02:00"), One("\xC5\x81\xC3\xB3\x64\xC5\xBA <&> \"q\"")},
         "    s: daily 02:00 -> \xC5\x81\xC3\xB3\x64\xC5\xBA <&> \"q\""},
        {"integers and booleans are text",
         {u"i", EType::Int, One("1200"), One("-5")},
         "    i: 1200 -> -5"},
        {"a text's terminating zero byte is not shown",
         {u"s", EType::String, One(std::string("abc\0", 4)), One("abd")},
         "    s: abc -> abd"},
        {"a side without a value, and an empty value, are named",
         {u"b", EType::Blob, attr_value(), Many({""})},
         "    b: (none) -> (empty)"},
        {"a long text is cut at 80 characters, not bytes, with its whole length",
         {u"s", EType::String, One(Repeat("\xD0\xB6", 90)), attr_value()},
         "    s: " + Repeat("\xD0\xB6", 80) + "... (180 bytes) -> (none)"},
        {"a text of exactly 80 characters is whole",
         {u"s", EType::String, One(Repeat("x", 80)), One("y")},
         "    s: " + Repeat("x", 80) + " -> y"},
        {"a line break, a TAB and an escape sequence go as base64",
         {u"s", EType::String, One("a\nb"), One("\t\x1B[2J")},
         "    s: ::YQpi -> ::CRtbMko="},
        {"a C1 control and a direction override go as base64",
         {u"s", EType::String, One("a\xC2\x9B" "b"), One("x\xE2\x80\xAEy")},
         "    s: ::YcKbYg== -> ::eOKArnk="},
        {"bytes that are not UTF-8 go as base64",
         {u"s", EType::String, One("\xFF\xFE"), One("ok")},
         "    s: :://4= -> ok"},
        {"leading or trailing space, a leading colon, and the words of the lines go as base64",
         {u"m", EType::MultiString, attr_value(), Many({" x", "y ", ":z", "(none)"})},
         "    m: + ::IHg=, + ::KG5vbmUp, + ::Ono=, + ::eSA="},
        {"binary values are base64 even when their bytes are printable",
         {u"g", EType::GUID, One("abcdefghijklmnop"), One("0123456789abcdef")},
         "    g: ::YWJjZGVmZ2hpamtsbW5vcA== -> ::MDEyMzQ1Njc4OWFiY2RlZg=="},
        {"a long binary value is cut, its length grouped in thousands",
         {u"b", EType::Blob, One(std::string(1234, '\0')), One("\x01")},
         "    b: ::" + Repeat("A", 78) + "... (1,234 bytes) -> ::AQ=="},
        {"a multi-valued attribute lists what is added, then what is removed",
         {u"m", EType::MultiString, Many({"b", "a", "c"}), Many({"d", "c", "b", "e"})},
         "    m: + d, + e, - a"},
        {"values that only moved are no change; a terminator makes no other value",
         {u"m", EType::MultiString, Many({std::string("x\0", 2), "y", "z"}), Many({"z", "x", "w"})},
         "    m: + w, - y"},
        {"a multi-valued attribute one side lacks lists all of the other",
         {u"m", EType::MultiString, Many({"p", "q"}), attr_value()},
         "    m: - p, - q"},
        {"more than ten values of a sign are counted",
         {u"m", EType::MultiString, One("gone"), Many(twelve)},
         "    m: + v01, + v02, + v03, + v04, + v05, + v06, + v07, + v08, + v09, + v10, (2 more added), - gone"},
        {"a single-valued attribute the server holds twice is listed as values",
         {u"s", EType::String, Many({"a", "b"}), One("a")},
         "    s: - b"},
        {"a key of the hardware module is masked",
         {u"velmoraTWComputerMosswynVK", EType::Blob, One("secret-bytes"), One("other-bytes")},
         "    velmoraTWComputerMosswynVK: ******** -> ********"},
        {"a masked attribute still says which side holds none",
         {u"velmoraTWComputerMosswynSyncData", EType::Blob, attr_value(), One("sync")},
         "    velmoraTWComputerMosswynSyncData: (none) -> ********"},
        {"the public key is no secret",
         {u"velmoraTWComputerMosswynPublicKey", EType::Blob, One("k1"), One("k2")},
         "    velmoraTWComputerMosswynPublicKey: ::azE= -> ::azI="},
    };
    for (const auto& c : cases) EXPECT_EQ(ValueLine(c.change), c.line) << c.label;
}
