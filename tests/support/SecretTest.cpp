// Wiping secrets and keeping core dumps off while one is held.

#include "support/Secret.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

namespace {

// Asks the kernel for the process's dumpable flag: 1 when a core dump may be written, 0 when it is
// switched off.
int Dumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0); }

} // namespace

TEST(WipeText, ZeroesTheWholeBufferNotOnlyTheText)
{
    // Forty characters are too long for the string's internal storage, so the text lies on the
    // heap.
    std::string narrow(40, 'p');
    narrow.resize(10);  // the first text's bytes stay beyond the new length
    const char* buffer = narrow.data();
    const size_t capacity = narrow.capacity();
    torva::WipeText(narrow);
    EXPECT_TRUE(narrow.empty());
    // The checks read through the old pointer, which is valid only while the string keeps its
    // buffer. If it moved, the test has to stop here.
    ASSERT_EQ(narrow.data(), buffer);
    EXPECT_EQ(std::string(buffer, capacity), std::string(capacity, '\0'));

    std::u16string wide(40, u'p');
    wide.resize(3);
    const char16_t* wideBuffer = wide.data();
    const size_t wideCapacity = wide.capacity();
    torva::WipeText(wide);
    ASSERT_EQ(wide.data(), wideBuffer);
    EXPECT_EQ(std::u16string(wideBuffer, wideCapacity), std::u16string(wideCapacity, u'\0'));
}

TEST(NoCoreDumps, OffWhileAnyHolderLivesAndBackAfterTheLast)
{
    ASSERT_EQ(Dumpable(), 1);
    {
        torva::CSecretText secret(u"Qw7-0123456789abcdef");
        EXPECT_EQ(Dumpable(), 0);
        {
            // A copy is a holder in its own right, so wiping it must not switch dumps back on
            // while the first secret lives.
            torva::CSecretText copy = secret;
            EXPECT_EQ(copy.Text(), u"Qw7-0123456789abcdef");
            copy.Wipe();
            EXPECT_TRUE(copy.empty());
            EXPECT_EQ(Dumpable(), 0) << "the first secret still lives";
        }
        // Wiping gives up the hold at once, without waiting for the destructor; assigning new text
        // takes it again.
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
