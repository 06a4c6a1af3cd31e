// Wiping secrets.

#include "support/Secret.h"

#include <gtest/gtest.h>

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
