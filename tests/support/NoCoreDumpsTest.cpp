// Core dumps kept off while a secret is held, as the process's dumpable
// flag shows it.

#include "support/Secret.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

namespace {

int Dumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0); }

} // namespace

TEST(NoCoreDumps, OffWhileAnyHolderLivesAndBackAfterTheLast)
{
    ASSERT_EQ(Dumpable(), 1);
    {
        torva::CSecretText secret(u"Qw7-0123456789abcdef");
        EXPECT_EQ(Dumpable(), 0);
        {
            torva::CSecretText copy = secret;
            EXPECT_EQ(copy.Text(), u"Qw7-0123456789abcdef");
            copy.Wipe();
            EXPECT_TRUE(copy.empty());
            EXPECT_EQ(Dumpable(), 0) << "the first secret still lives";
        }
        secret.Wipe();
        EXPECT_EQ(Dumpable(), 1);
        secret.Assign(u"again");
        EXPECT_EQ(Dumpable(), 0);
    }
    EXPECT_EQ(Dumpable(), 1);
    EXPECT_EQ(torva::CNoCoreDumps::Holders(), 0);
    torva::CSecretText empty(u"");
    EXPECT_EQ(Dumpable(), 1) << "an empty text holds nothing";
}
