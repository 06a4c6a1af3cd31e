#include "app/Options.h"

#include <gtest/gtest.h>

#include <map>

#include "support/Text.h"

using bcp::COptionTable;

namespace {

using TTable = std::map<std::u16string, std::vector<std::u16string>>;

struct TParseCase {
    const char* label;
    std::vector<std::u16string> args;  // without the program path
    TTable table;
};

// An argument opens a new option if it starts with a dash followed by something other than a
// digit; "-" and "-5" are values. An empty value directly after an option is dropped, but a later
// one is kept. A repeated option loses its next value, while further ones still append: -f x -f y
// z gives x and z.
const std::vector<TParseCase> kParseCases = {
    {"nothing", {}, {}},
    {"values before any option are ignored", {u"a", u"b"}, {}},
    {"flag without value", {u"-b"}, {{u"-b", {}}}},
    {"option takes the next value", {u"-f", u"x"}, {{u"-f", {u"x"}}}},
    {"option followed by option has no value", {u"-f", u"-b"}, {{u"-f", {}}, {u"-b", {}}}},
    {"second plain value is appended", {u"-f", u"x", u"y"}, {{u"-f", {u"x", u"y"}}}},
    {"plain values go to the current option", {u"-b", u"p", u"-f", u"x", u"q"}, {{u"-b", {u"p"}}, {u"-f", {u"x", u"q"}}}},
    {"option given twice keeps its first entry", {u"-f", u"x", u"-f", u"y"}, {{u"-f", {u"x"}}}},
    {"values after a repeated option still append", {u"-f", u"x", u"-f", u"y", u"z"}, {{u"-f", {u"x", u"z"}}}},
    {"dash and digit is a value", {u"-f", u"-5"}, {{u"-f", {u"-5"}}}},
    {"single dash is a value", {u"-f", u"-"}, {{u"-f", {u"-"}}}},
    {"negative number appends", {u"-l", u"h:1", u"-7"}, {{u"-l", {u"h:1", u"-7"}}}},
    {"empty value right after option gives empty list", {u"-f", u""}, {{u"-f", {}}}},
    {"empty value later is appended", {u"-f", u"x", u""}, {{u"-f", {u"x", u""}}}},
    {"names are case-sensitive", {u"-F", u"x", u"-f", u"y"}, {{u"-F", {u"x"}}, {u"-f", {u"y"}}}},
    {"unknown options are kept like others", {u"-zz", u"v"}, {{u"-zz", {u"v"}}}},
    {"double dash is an option", {u"--x"}, {{u"--x", {}}}},
};

TEST(OptionTable, ParsesLikeTheCommandLineRules)
{
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.label);
        std::vector<std::u16string> args = {u"quillory"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        COptionTable table;
        // Parse returns the number of different options, so -f given twice counts once.
        EXPECT_EQ(table.Parse(args), c.table.size());
        EXPECT_EQ(table.Entries(), c.table);
    }
}

TEST(OptionTable, ProgramPathIsNeverParsed)
{
    COptionTable table;
    // The single argument stands in the program's place, so it is skipped although it looks like
    // an option.
    EXPECT_EQ(table.Parse({u"-b"}), 0u);
    EXPECT_EQ(table.Parse({}), 0u);
}

// A second Parse must not keep options from the first, or -b would still seem to be given.
TEST(OptionTable, ParseStartsFromEmpty)
{
    COptionTable table;
    table.Parse({u"q", u"-b", u"-f", u"x"});
    EXPECT_EQ(table.Parse({u"q", u"-r"}), 1u);
    EXPECT_FALSE(table.IsPresent(u"-b"));
    EXPECT_TRUE(table.IsPresent(u"-r"));
}

TEST(OptionTable, FirstValueRaisesValueMissingWhenAbsentOrWithoutAValue)
{
    COptionTable table;
    table.Parse({u"q", u"-f", u"x", u"y", u"-b"});
    EXPECT_EQ(table.GetFirstValue(u"-f"), u"x");
    EXPECT_THROW(table.GetFirstValue(u"-b"), bcp::COptionValueMissing);  // present, no value
    EXPECT_THROW(table.GetFirstValue(u"-r"), bcp::COptionValueMissing);  // absent
}

TEST(OptionTable, RemembersEveryArgumentTakenAsAValue)
{
    COptionTable table;
    //                 0     1      2      3      4     5      6       7
    table.Parse({u"q", u"-un", u"bob", u"-up", u"pw", u"-up", u"pw2", u"tail"});
    // Position 6 is listed although the table drops "pw2" as the value of a repeated option.
    // Wiping relies on this, since a password that is ignored is still on the command line.
    EXPECT_EQ(table.ValueArgumentIndices(u"-up"), (std::vector<size_t>{4, 6, 7}));
    EXPECT_EQ(table.ValueArgumentIndices(u"-un"), (std::vector<size_t>{2}));
    EXPECT_TRUE(table.ValueArgumentIndices(u"-f").empty());
}

} // namespace
