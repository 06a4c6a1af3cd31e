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
