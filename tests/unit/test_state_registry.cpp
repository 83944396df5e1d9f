// Managed state: one value per type, handed back by type to every thread.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "shell/etat.hpp"

namespace {

// The first registration of a type wins, whether made on the builder or on the running app. A
// second one returns false, names the type on stderr and leaves the stored value alone.
TEST(Registry, HandsBackEachTypeAndRefusesASecondRegistrationNamingTheType) {
    webshell::Builder builder;
    EXPECT_TRUE(builder.manage_emplace<velnaris::EnAttente>(std::vector<std::string>{"/tmp/a.pdf"}));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(builder.manage_emplace<velnaris::EnAttente>());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "state already managed: velnaris::EnAttente\n");

    // State registered on the builder moves into the app with it.
    fixture::App f(std::move(builder));
    ASSERT_TRUE(f.app);
    EXPECT_TRUE(webshell::app_manage_emplace<velnaris::Zoom>(f.app, 1.5));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(webshell::app_manage_emplace<velnaris::Zoom>(f.app, 2.0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "state already managed: velnaris::Zoom\n");

    // Still the first values, not the empty list or 2.0 of the refused attempts.
    EXPECT_EQ(*webshell::app_state<velnaris::EnAttente>(f.app).chemins.lock(), std::vector<std::string>{"/tmp/a.pdf"});
    EXPECT_EQ(*webshell::app_state<velnaris::Zoom>(f.app).facteur.lock(), 1.5);
}

// Each N makes a distinct type and so a separate registry entry, whose value tells which one was
// found.
template <int N>
struct Tag {
    int value = N;
};

template <int... N>
void manage_all(const webshell::App& app, std::integer_sequence<int, N...>) {
    (webshell::app_manage(app, Tag<N>{}), ...);
}

template <int... N>
int sum_all(const webshell::App& app, std::integer_sequence<int, N...>) {
    return (webshell::app_state<Tag<N>>(app).value + ...);
}

TEST(Registry, RegistrationsAndLookupsFromSeveralThreads) {
    fixture::App f;
    // Registered before the threads start, because looking up a missing type ends the process.
    ASSERT_TRUE(webshell::app_manage(f.app, Tag<100>{}));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    threads.emplace_back([&] { manage_all(f.app, std::make_integer_sequence<int, 20>{}); });
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                if (webshell::app_state<Tag<100>>(f.app).value != 100) ++wrong;
        });
    // Joining first guarantees that the twenty registrations are done before sum_all looks them
    // up.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    // 0 + 1 + ... + 19 = 190.
    EXPECT_EQ(sum_all(f.app, std::make_integer_sequence<int, 20>{}), 190);
}

TEST(RegistryDeathTest, MissingStateStopsTheProcessNamingTheType) {
    fixture::App f;
    EXPECT_DEATH((void)webshell::app_state<velnaris::Remise>(f.app), "state not managed: velnaris::Remise");
}

}  // namespace
