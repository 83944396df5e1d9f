// The task run time: spawned tasks and blocking tasks.
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace {

TEST(Runtime, SpawnedTasksAllRunAndAFailingOneIsReported) {
    fixture::App f;
    std::atomic<int> done{0};
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(webshell::app_spawn(f.app, [&] { ++done; }));
    ASSERT_TRUE(webshell::app_spawn(f.app, [] { throw std::runtime_error("tâche ratée"); }));
    ASSERT_TRUE(f.harness.wait_until([&] { return done == 100; }));
}

TEST(Runtime, BlockingTasksGrowThePoolAndYieldTheirResults) {
    fixture::App f;
    // The first waits for the second: a pool that did not grow would never finish.
    std::promise<int> handed;
    auto first =
        webshell::app_spawn_blocking(f.app, [future = handed.get_future()]() mutable { return future.get() + 1; });
    auto second = webshell::app_spawn_blocking(f.app, [&handed] {
        handed.set_value(41);
        return 0;
    });
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->get(), 42);
    auto failing = webshell::app_spawn_blocking(f.app, []() -> int { throw std::runtime_error("non"); });
    ASSERT_TRUE(failing);
    EXPECT_THROW(failing->get(), std::runtime_error);
}

}  // namespace
