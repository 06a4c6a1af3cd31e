// The progress line: the count of each type, out of its total when known.

#include <gtest/gtest.h>

#include "app/Progress.h"

TEST(ConsoleProgress, ShowsTheCountOutOfTheTotalWhereItIsKnown)
{
    testing::internal::CaptureStderr();
    {
        bcp::CConsoleProgress progress(true);
        progress.SetTotals({{u"computer", 303}});
        progress.UnitSaved(u"computer", 1);
        progress.UnitSaved(u"organizationalUnit", 2);
        progress.Finished();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("computer: 1/303"), std::string::npos) << err;
    EXPECT_NE(err.find("organizationalUnit: 2"), std::string::npos) << err;
    EXPECT_EQ(err.find("organizationalUnit: 2/"), std::string::npos) << err;
    // The line is gone at the end.
    EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K");
}
