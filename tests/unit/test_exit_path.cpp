// The way out: exit requests, the exit itself, restarts, the last window going.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace {

using fixture::Log;
using fixture::Recorder;
using webshell::headless::Request;

// An empty status means that the exit was prevented and the process goes on.
struct ExitCase {
    const char* name;
    int code;
    bool prevent;
    std::optional<int> status;
    bool restarted;
};

class ExitPath : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitPath, ExitRequestThenExitToFacilitiesBeforeTheProcessEnds) {
    const auto& c = GetParam();
    auto log = std::make_shared<Log>();
    webshell::Builder builder;
    builder.plugin(std::make_unique<Recorder>("a", "a", log));
    fixture::App f(std::move(builder));
    f.start([&](webshell::RunEvent& event) {
        if (auto* request = std::get_if<webshell::RunEvent::ExitRequested>(&event.kind); request && c.prevent)
            request->prevent_exit();
        if (std::holds_alternative<webshell::RunEvent::Exit>(event.kind)) {
            // Runs during the exit event, so it proves that handlers are told before the exit code
            // is set.
            EXPECT_FALSE(f.harness.exit_code());
        }
    });
    // Drops what the facility logged during startup; f.events is not cleared, so ready still heads
    // the lists below.
    log->lines.clear();
    webshell::app_exit(f.app, c.code);
    EXPECT_FALSE(f.harness.exit_code()) << "the exit waits for the loop";
    // The exit is only queued by app_exit; this runs the loop's waiting work, and with it the
    // request and the exit.
    f.harness.run_pending();

    EXPECT_EQ(f.harness.exit_code(), c.status);
    EXPECT_EQ(f.harness.restarted(), c.restarted);
    const std::string requested = "exit-requested:" + std::to_string(c.code);
    if (c.status) {
        EXPECT_EQ(f.events, (std::vector<std::string>{"ready", requested, "exit"}));
        EXPECT_EQ(log->lines, (std::vector<std::string>{"run a " + requested, "run a exit"}));
    } else {
        EXPECT_EQ(f.events, (std::vector<std::string>{"ready", requested}));
    }
}

// The restart row asks for prevention and still expects an exit, because a restart ignores
// prevent_exit(). The row names become test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ExitPath,
                         testing::Values(ExitCase{"Exit", 0, false, 0, false},
                                         ExitCase{"Prevented", 0, true, std::nullopt, false},
                                         ExitCase{"OtherCode", 3, false, 3, false},
                                         ExitCase{"RestartCannotBePrevented", webshell::RESTART_EXIT_CODE, true,
                                                  webshell::RESTART_EXIT_CODE, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExitPath, RestartFromAWorkerRelaunchesThenExitsAndParksTheWorker) {
    fixture::App f;
    f.start();
    std::atomic<bool> parked{false};
    std::thread worker([&] {
        // In the headless shell app_restart leaves by throwing. The exception must be caught
        // inside the thread, as one escaping it would terminate the whole test program.
        try {
            webshell::app_restart(f.app);
        } catch (const webshell::headless::RestartRequested&) {
            parked = true;
        }
    });
    // Joining first shows that the worker gets out without the loop having run, and makes parked
    // final before it is read.
    worker.join();
    EXPECT_TRUE(parked);
    f.harness.run_pending();
    auto requests = f.harness.requests();
    // Guards the indexing below, where size() - 2 would wrap around on a shorter list.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2].op, "restart");
    EXPECT_FALSE(requests[requests.size() - 2].arg.empty());
    EXPECT_EQ(requests.back(), (Request{"", "exit", std::to_string(webshell::RESTART_EXIT_CODE)}));
}

TEST(ExitPath, UndeliverableExitEndsAtOnce) {
    fixture::App f;
    f.start();
    // With posting broken the exit cannot be queued, so the code must be set by app_exit itself;
    // that is why run_pending() is not called here.
    f.harness.set_post_fails(true);
    webshell::app_exit(f.app, 4);
    EXPECT_EQ(f.harness.exit_code(), 4);
}

TEST(ExitPath, LastWindowGoneIsAnExitRequestWithoutCode) {
    fixture::App f;
    // Captured by reference, so clearing it later lets the second request through the same
    // handler.
    bool prevent = true;
    f.start([&](webshell::RunEvent& event) {
        if (auto* request = std::get_if<webshell::RunEvent::ExitRequested>(&event.kind); request && prevent)
            request->prevent_exit();
    });
    f.harness.last_window_closed();
    // There is no colon and number here, unlike the requests made by app_exit, since closing a
    // window supplies no code; the process then ends with 0.
    EXPECT_EQ(f.events.back(), "exit-requested");
    EXPECT_FALSE(f.harness.exit_code());
    prevent = false;
    f.harness.last_window_closed();
    EXPECT_EQ(f.harness.exit_code(), 0);
}

}  // namespace
