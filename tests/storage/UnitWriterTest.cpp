#include "storage/UnitWriter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace bcp {
namespace {

// Every unit reaches the write in the order posted, and Drain returns only
// once the last one is written.
TEST(UnitWriter, WritesInOrderAndDrainWaitsForTheLast)
{
    std::vector<std::u16string> written;
    std::mutex m;
    CUnitWriter writer(
        [&](const std::u16string& data, const std::u16string& storage, const std::u16string& stream) {
            std::lock_guard lock(m);
            written.push_back(storage + u"/" + stream + u"=" + data);
        },
        3);
    std::vector<std::u16string> expected;
    for (int i = 0; i < 200; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'A' + i % 26));
        // A buffer given back holds nothing of the unit written before.
        std::u16string data = n + n;
        writer.Post(data, u"type", n);
        EXPECT_TRUE(data.empty()) << i;
        expected.push_back(u"type/" + n + u"=" + n + n);
    }
    writer.Drain();
    std::lock_guard lock(m);
    EXPECT_EQ(written, expected);
}

// A failed write is thrown to the poster, later units are not written, and
// the failure stays: every later Post and Drain throws it too.
TEST(UnitWriter, AFailureIsThrownLaterAndStopsTheWrites)
{
    std::vector<std::u16string> written;
    std::mutex m;
    CUnitWriter writer([&](const std::u16string& data, const std::u16string&, const std::u16string&) {
        if (data == u"bad") throw std::runtime_error("disk full");
        std::lock_guard lock(m);
        written.push_back(data);
    });
    const auto post = [&](std::u16string data, const char16_t* stream) { writer.Post(data, u"t", stream); };
    post(u"one", u"1");
    post(u"bad", u"2");
    const auto throwsDiskFull = [](auto call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what()) == "disk full";
        }
        return false;
    };
    // Posts go on until the thread has met the failure.
    bool thrown = false;
    for (int i = 0; i < 1000 && !thrown; ++i) thrown = throwsDiskFull([&] { post(u"after", u"3"); });
    if (!thrown) thrown = throwsDiskFull([&] { writer.Drain(); });
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(throwsDiskFull([&] { writer.Drain(); }));
    EXPECT_TRUE(throwsDiskFull([&] { post(u"later", u"4"); }));
    std::lock_guard lock(m);
    EXPECT_EQ(written, std::vector<std::u16string>{u"one"});
}

} // namespace
} // namespace bcp
