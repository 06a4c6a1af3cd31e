// The preview's plan lines carry IDs and DNs from the file and the server:
// they reach the console with control characters escaped.

#include "app/RestoreReport.h"

#include <gtest/gtest.h>

#include "support/Console.h"

TEST(RestoreReport, PlanLinesShowControlCharactersEscaped)
{
    bcp::CStringConsole console;
    {
        bcp::CConsoleRedirect redirect(console);
        bcp::CRestoreReport report(true);
        report.Created(u"computer", u"S-1-5-21-1\x1B]0;owned\x07");
        report.Deleted(u"policy", u"{id}", u"CN=x\r\nforged,DC=SecDom", 0);
    }
    EXPECT_EQ(console.Text().find('\x1B'), std::string::npos) << console.Text();
    EXPECT_NE(console.Text().find("\ncreate computer S-1-5-21-1\\x1B]0;owned\\x07"), std::string::npos) << console.Text();
    EXPECT_NE(console.Text().find("CN=x\\x0D\\x0Aforged,DC=SecDom"), std::string::npos) << console.Text();
}

TEST(RestoreReport, ValueLinesStandUnderTheUpdateLineOfAPreviewOnly)
{
    const std::vector<bcp::TValueChange> changes = {
        {u"velmoraTWProductBuild", bcp::EType::Int, LdapHelper::attr_value(int32_t(9999)),
         LdapHelper::attr_value(int32_t(1200))},
        {u"velmoraTWOMSUAFilter", bcp::EType::String, LdapHelper::attr_value(),
         LdapHelper::attr_value(std::u16string(u"filter"))},
    };
    for (const bool preview : {true, false}) {
        bcp::CStringConsole console;
        {
            bcp::CConsoleRedirect redirect(console);
            bcp::CRestoreReport report(preview);
            report.Updated(u"velmoraTWOMS", u"S-1", {u"velmoraTWProductBuild", u"velmoraTWOMSUAFilter"});
            report.UpdatedValues(changes);
        }
        EXPECT_EQ(console.Text(), preview ? "\nupdate velmoraTWOMS S-1: velmoraTWProductBuild, velmoraTWOMSUAFilter"
                                            "\n    velmoraTWProductBuild: 9999 -> 1200"
                                            "\n    velmoraTWOMSUAFilter: (none) -> filter"
                                          : "");
    }
}
