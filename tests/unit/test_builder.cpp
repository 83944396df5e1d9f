// The application's build: facilities in order, the main thread only, the setup hook.
#include <thread>

#include <gtest/gtest.h>

#include "app_core.hpp"
#include "app_fixture.hpp"

namespace {

using fixture::Log;
using fixture::Recorder;
using webshell::headless::Request;

TEST(Builder, InitialisesFacilitiesInOrderWithTheirSectionsAndReplacesByName) {
    auto log = std::make_shared<Log>();
    webshell::Builder builder;
    // The second "a" takes over the first one's place as well as its name: a2 is initialised
    // before b. Had it been removed and appended, b would come first.
    builder.plugin(std::make_unique<Recorder>("a", "a1", log))
        .plugin(std::make_unique<Recorder>("b", "b", log))
        .plugin(std::make_unique<Recorder>("a", "a2", log));
    auto context = fixture::small_context();
    // Only b has a section, so its log line carries {"k":1} while a2's line ends at the name.
    context.config.plugins["b"] = {{"k", 1}};
    fixture::App f(std::move(builder), std::move(context));
    ASSERT_TRUE(f.app);
    EXPECT_EQ(log->lines, (std::vector<std::string>{"init a2", "init b {\"k\":1}"}));
    EXPECT_EQ(f.harness.requests(), (std::vector<Request>{{"", "default_menu", "Produit"}}));
}

TEST(Builder, FailingFacilityFailsTheBuildWithItsText) {
    auto log = std::make_shared<Log>();
    webshell::Builder builder;
    builder.plugin(std::make_unique<Recorder>("a", "a", log, webshell::fail("socket refused")))
        .plugin(std::make_unique<Recorder>("b", "b", log));
    webshell::headless::Harness harness;
    auto built = builder.build(fixture::small_context(), harness.backend());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().display(), "socket refused");
    // b is missing from the log: the first failure stops the remaining initialisations.
    EXPECT_EQ(log->lines, std::vector<std::string>{"init a"});
}

TEST(Builder, RefusedOffTheMainThread) {
    webshell::headless::Harness harness;
    webshell::Result<webshell::App> built;
    // The join comes before any read of built, which the thread writes by reference.
    std::thread([&] { built = webshell::Builder().build(fixture::small_context(), harness.backend()); }).join();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().display(), "the application can only be built on the process's main thread");
}

TEST(Setup, RunsOnceThenReadyReachesTheHandler) {
    int runs = 0;
    webshell::Builder builder;
    builder.setup([&](const webshell::App&) -> webshell::Result<void> {
        ++runs;
        return {};
    });
    fixture::App f(std::move(builder));
    f.start();
    // A second ready after the one start() brings: the handler sees both, but the setup hook must
    // not run again.
    f.app.core().ready();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(f.events, (std::vector<std::string>{"ready", "ready"}));
}

// Handlers that hold the application, in each place the program can leave one, must not
// keep it alive once the headless loop is gone.
struct HoldsTheApp {
    webshell::App app;
};

TEST(Setup, TheHarnessLetsGoOfAnApplicationThatItsHandlersHold) {
    // Declared outside the block so it can be checked after the fixture and the window handle are
    // destroyed. Being weak, it does not itself keep the core alive.
    std::weak_ptr<webshell::detail::AppCore> core;
    {
        webshell::Builder builder;
        builder.manage_emplace<HoldsTheApp>();
        builder.setup([](const webshell::App& app) -> webshell::Result<void> {
            // Makes a cycle: the application owns this state, and the state now holds the
            // application. Counting references alone would never free it, so something must break
            // the cycle at teardown.
            webshell::app_state<HoldsTheApp>(app).app = app;
            return {};
        });
        fixture::App f(std::move(builder));
        // Three more holders follow, each capturing its own copy of the application: the menu
        // handler, a window listener and a posted task. One left uncleared would keep the core
        // from expiring.
        f.app.core().set_menu_handler([held = f.app](const webshell::App&, const std::string&) { (void)held; });
        f.start();
        auto window = f.window();
        ASSERT_TRUE(webshell::window_on_event(window, [held = f.app](const webshell::WindowEvent&) { (void)held; }));
        ASSERT_TRUE(f.app.core().backend().post([held = f.app] { (void)held; }));
        core = f.app.core().weak_from_this();
    }
    EXPECT_TRUE(core.expired());
}

TEST(SetupDeathTest, AFailingHookEndsTheProcessWithItsReport) {
    auto run = [] {
        webshell::Builder builder;
        builder.setup([](const webshell::App&) -> webshell::Result<void> { return webshell::fail("boom"); });
        fixture::App f(std::move(builder));
        f.start();
    };
    // The statement runs in a child process, which must exit with code 1 and print the text to
    // stderr. If start() simply returned, the test would fail.
    EXPECT_EXIT(run(), testing::ExitedWithCode(1), "Failed to setup app: boom");
}

}  // namespace
