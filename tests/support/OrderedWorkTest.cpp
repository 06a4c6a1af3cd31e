#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/OrderedWork.h"

using torva::COrderedWork;

namespace {

struct TItem {
    int input = 0;
    std::string output;
};

// Gives 0..count-1 through the work and takes back what each became;
// an item whose work throws ends the sequence with what it threw.
std::vector<std::string> RunThrough(size_t threads, size_t window, int count, int failAt = -1)
{
    COrderedWork<TItem> work(threads, window, [failAt](TItem& item) {
        if (item.input == failAt) throw std::runtime_error("item " + std::to_string(item.input));
        // Uneven work, so that threads finish out of order.
        std::string s;
        for (int i = 0; i < (item.input * 7919) % 97; ++i) s += std::to_string(i);
        item.output = std::to_string(item.input) + ":" + std::to_string(s.size());
    });
    std::vector<std::string> taken;
    const auto takeOne = [&] {
        try {
            taken.push_back(work.Take().output);
            work.Release();
        } catch (const std::runtime_error& e) {
            taken.push_back(std::string("threw ") + e.what());
        }
    };
    for (int i = 0; i < count; ++i) {
        while (!work.Slot()) takeOne();
        work.Slot()->input = i;
        work.Give();
    }
    while (work.Pending()) takeOne();
    return taken;
}

} // namespace

TEST(OrderedWork, ItemsComeBackInTheOrderGivenWhateverTheThreadsAndWindow)
{
    const std::vector<std::string> expected = RunThrough(0, 1, 500);
    ASSERT_EQ(expected.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(expected[i].substr(0, expected[i].find(':')), std::to_string(i));
    struct TCase {
        size_t threads, window;
    };
    for (const TCase c : {TCase{0, 7}, TCase{1, 1}, TCase{3, 2}, TCase{3, 32}, TCase{4, 5}, TCase{8, 64}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, window " + std::to_string(c.window));
        EXPECT_EQ(RunThrough(c.threads, c.window, 500), expected);
    }
}

TEST(OrderedWork, WhatAnItemsWorkThrowsIsThrownWhenThatItemIsTaken)
{
    for (const size_t threads : {0u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::vector<std::string> taken = RunThrough(threads, 4, 20, 9);
        ASSERT_EQ(taken.size(), 20u);
        EXPECT_EQ(taken[8].rfind("8:", 0), 0u);
        EXPECT_EQ(taken[9], "threw item 9");
        EXPECT_EQ(taken[10].rfind("10:", 0), 0u);
    }
}
