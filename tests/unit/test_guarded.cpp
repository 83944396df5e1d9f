/*
 * Checks that Guarded keeps its value intact under concurrent use, that take empties it, and that
 * a failing holder poisons it.
 */
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "webshell/guarded.hpp"

namespace {

TEST(Guarded, TakeLeavesReplacementAndReturnsOld) {
    webshell::Guarded<std::vector<int>> list(std::vector<int>{1, 2});
    auto old = list.take();
    EXPECT_EQ(old, (std::vector<int>{1, 2}));
    EXPECT_TRUE(list.lock()->empty());
}

TEST(Guarded, ConcurrentAppendsAreAllKept) {
    webshell::Guarded<std::vector<int>> list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // The temporary guard lasts for the whole statement, so the lock covers the push_back.
            for (int i = 0; i < 1000; ++i) list.lock()->push_back(i);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(list.lock()->size(), 8000u);
}

TEST(GuardedDeathTest, HolderFailingPoisonsAndNextLockerStopsNamingItsSite) {
    webshell::Guarded<int> value(0);
    try {
        auto guard = value.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.is_poisoned());
    // The pattern includes this file's name, so renaming the file means changing it here.
    EXPECT_DEATH((void)value.lock(), "lock poisoned.*test_guarded.cpp");
}

}  // namespace
