/*
 * Drives the shell's application core on the headless backend, one area at a time: managed state,
 * building and setup, the exit path, windows, posting from other threads, menus, dialogs, page
 * messages, the task runtime, the opener and the updater. Nearly every test builds a fixture
 * application, starts its loop when events matter, triggers something through the public functions
 * or the harness, then compares the recorded requests, events or log lines. The test's own thread
 * is the main thread, so work posted by a worker is carried out only when the test runs the loop,
 * through run_pending() or wait_until().
 */
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app_core.hpp"
#include "app_fixture.hpp"
#include "shell/etat.hpp"
#include "webshell/backend.hpp"
#include "webshell/facilities.hpp"
#include "webshell/updater.hpp"

namespace {

using webshell::headless::Request;

// ---- Managed state ---------------------------------------------------------------------

TEST(Registry, HandsBackEachTypeAndRefusesASecondRegistrationNamingTheType) {
    webshell::Builder builder;
    EXPECT_TRUE(builder.manage_emplace<velnaris::EnAttente>(std::vector<std::string>{"/tmp/a.pdf"}));
    testing::internal::CaptureStderr();
    // A type can be registered once; the second attempt answers false and reports on stderr, and
    // the first value stays in place.
    EXPECT_FALSE(builder.manage_emplace<velnaris::EnAttente>());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "state already managed: velnaris::EnAttente\n");

    fixture::App f(std::move(builder));
    ASSERT_TRUE(f.app);
    // State added after the build must land in the same registry as state given to the builder,
    // and both are read back below.
    EXPECT_TRUE(webshell::app_manage_emplace<velnaris::Zoom>(f.app, 1.5));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(webshell::app_manage_emplace<velnaris::Zoom>(f.app, 2.0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "state already managed: velnaris::Zoom\n");

    EXPECT_EQ(*webshell::app_state<velnaris::EnAttente>(f.app).chemins.lock(), std::vector<std::string>{"/tmp/a.pdf"});
    // The refused 2.0 has not replaced the 1.5.
    EXPECT_EQ(*webshell::app_state<velnaris::Zoom>(f.app).facteur.lock(), 1.5);
}

// Each N makes a distinct type, hence a distinct entry in a registry that is keyed by type.
template <int N>
struct Tag {
    int value = N;
};

// The fold over the comma operator makes one registration per N, from left to right.
template <int... N>
void manage_all(const webshell::App& app, std::integer_sequence<int, N...>) {
    (webshell::app_manage(app, Tag<N>{}), ...);
}

// Looks up each Tag<N> and adds the values; a missing one would stop the process.
template <int... N>
int sum_all(const webshell::App& app, std::integer_sequence<int, N...>) {
    return (webshell::app_state<Tag<N>>(app).value + ...);
}

TEST(Registry, RegistrationsAndLookupsFromSeveralThreads) {
    fixture::App f;
    // Registered before any thread starts, because the readers look it up at once and a missing
    // state ends the process.
    ASSERT_TRUE(webshell::app_manage(f.app, Tag<100>{}));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // One thread adds twenty types while four others make 2000 lookups each, so the registry grows
    // while it is being read.
    threads.emplace_back([&] { manage_all(f.app, std::make_integer_sequence<int, 20>{}); });
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                if (webshell::app_state<Tag<100>>(f.app).value != 100) ++wrong;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    // The values 0 to 19 add up to 190, so no registration was lost.
    EXPECT_EQ(sum_all(f.app, std::make_integer_sequence<int, 20>{}), 190);
}

TEST(RegistryDeathTest, MissingStateStopsTheProcessNamingTheType) {
    fixture::App f;
    // The lookup runs in a child process, whose stderr must contain this text.
    EXPECT_DEATH((void)webshell::app_state<velnaris::Remise>(f.app), "state not managed: velnaris::Remise");
}

// ---- Building ----------------------------------------------------------------------------

struct Log {
    // Shared between the test and its recorders, since the builder takes ownership of the
    // facilities and the test could not reach a log inside them.
    std::vector<std::string> lines;
};

// Behaves like fixture::Recorder; the unqualified name in this file means this one.
class Recorder final : public webshell::Facility {
public:
    // `answer` is what initialize() returns, success unless a test passes a failure.
    Recorder(std::string name, std::string tag, std::shared_ptr<Log> log, webshell::Result<void> answer = {})
        : name_(std::move(name)), tag_(std::move(tag)), log_(std::move(log)), answer_(std::move(answer)) {}
    [[nodiscard]] std::string_view name() const override { return name_; }
    webshell::Result<void> initialize(const webshell::App&, const nlohmann::json* settings) override {
        log_->lines.push_back("init " + tag_ + (settings ? " " + settings->dump() : ""));
        return answer_;
    }
    // The tag is wrapped in a script comment: it does nothing in a page but can be recognised in
    // the window's script list.
    [[nodiscard]] std::vector<webshell::InitScript> page_scripts() const override { return {{"/*" + tag_ + "*/"}}; }
    void on_window_created(const webshell::App&, const webshell::WebviewWindow& w) override {
        log_->lines.push_back("created " + tag_ + " " + w.label());
    }
    void on_window_event(const webshell::App&, const webshell::WebviewWindow& w,
                         const webshell::WindowEvent&) override {
        log_->lines.push_back("window-event " + tag_ + " " + w.label());
    }
    void on_run_event(const webshell::App&, const webshell::RunEvent& event) override {
        log_->lines.push_back("run " + tag_ + " " + fixture::run_event_word(event));
    }

private:
    std::string name_, tag_;
    std::shared_ptr<Log> log_;
    webshell::Result<void> answer_;
};

TEST(Builder, InitialisesFacilitiesInOrderWithTheirSectionsAndReplacesByName) {
    auto log = std::make_shared<Log>();
    webshell::Builder builder;
    // The third facility has the name of the first and takes over its place: "a2" is initialised
    // before "b", and "a1" not at all.
    builder.plugin(std::make_unique<Recorder>("a", "a1", log))
        .plugin(std::make_unique<Recorder>("b", "b", log))
        .plugin(std::make_unique<Recorder>("a", "a2", log));
    auto context = fixture::small_context();
    // The braces make a JSON object, {"k":1}, which only the facility named "b" receives; "a2"
    // gets a null pointer and logs no settings.
    context.config.plugins["b"] = {{"k", 1}};
    fixture::App f(std::move(builder), std::move(context));
    ASSERT_TRUE(f.app);
    EXPECT_EQ(log->lines, (std::vector<std::string>{"init a2", "init b {\"k\":1}"}));
    EXPECT_EQ(f.harness.requests(), (std::vector<Request>{{"", "default_menu", "Produit"}}));
}

TEST(Builder, FailingFacilityFailsTheBuildWithItsText) {
    auto log = std::make_shared<Log>();
    webshell::Builder builder;
    // The first facility answers with a failure, so the build stops there: the log ends with "init
    // a", and "b" is not initialised.
    builder.plugin(std::make_unique<Recorder>("a", "a", log, webshell::fail("socket refused")))
        .plugin(std::make_unique<Recorder>("b", "b", log));
    webshell::headless::Harness harness;
    auto built = builder.build(fixture::small_context(), harness.backend());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().display(), "socket refused");
    EXPECT_EQ(log->lines, std::vector<std::string>{"init a"});
}

TEST(Builder, RefusedOffTheMainThread) {
    webshell::headless::Harness harness;
    webshell::Result<webshell::App> built;
    // The temporary thread is joined within the statement, so `built` is complete before it is
    // read.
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
    // start() has already delivered a first "ready". This second call must reach the handler again
    // without running the setup hook again.
    f.app.core().ready();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(f.events, (std::vector<std::string>{"ready", "ready"}));
}

// Handlers that hold the application, in each place the program can leave one, must not
// keep it alive once the headless loop is gone.
struct HoldsTheApp {
    // Kept in the application's own registry, this handle forms a cycle: the application owns the
    // state and the state holds the application.
    webshell::App app;
};

TEST(Setup, TheHarnessLetsGoOfAnApplicationThatItsHandlersHold) {
    // A weak pointer watches the core without keeping it alive, and outlives the block in which
    // the fixture is destroyed.
    std::weak_ptr<webshell::detail::AppCore> core;
    {
        webshell::Builder builder;
        builder.manage_emplace<HoldsTheApp>();
        builder.setup([](const webshell::App& app) -> webshell::Result<void> {
            webshell::app_state<HoldsTheApp>(app).app = app;
            return {};
        });
        fixture::App f(std::move(builder));
        // This and the next handlers each capture a copy of the handle, in the menu handler, a
        // window's handler and the queue of posted tasks.
        f.app.core().set_menu_handler([held = f.app](const webshell::App&, const std::string&) { (void)held; });
        f.start();
        auto window = f.window();
        ASSERT_TRUE(webshell::window_on_event(window, [held = f.app](const webshell::WindowEvent&) { (void)held; }));
        // The test does not run the loop after this, so the task is still waiting, with its
        // handle, when the fixture goes.
        ASSERT_TRUE(f.app.core().backend().post([held = f.app] { (void)held; }));
        core = f.app.core().weak_from_this();
    }
    EXPECT_TRUE(core.expired());
}

TEST(SetupDeathTest, AFailingHookEndsTheProcessWithItsReport) {
    // The whole life of the application is in the lambda because EXPECT_EXIT runs it in a child
    // process, which must end with status 1 and this report.
    auto run = [] {
        webshell::Builder builder;
        builder.setup([](const webshell::App&) -> webshell::Result<void> { return webshell::fail("boom"); });
        fixture::App f(std::move(builder));
        f.start();
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1), "Failed to setup app: boom");
}

// ---- Exit path ---------------------------------------------------------------------------

struct ExitCase {
    const char* name;
    int code;
    bool prevent;
    // The exit status expected, or nothing when the process must go on.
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
        // Only a request can be prevented. For the restart code the call is made too, and the case
        // expects it to have no effect.
        if (auto* request = std::get_if<webshell::RunEvent::ExitRequested>(&event.kind); request && c.prevent)
            request->prevent_exit();
        // When the final event arrives no status has been recorded yet, so handlers still run
        // before the process ends.
        if (std::holds_alternative<webshell::RunEvent::Exit>(event.kind)) {
            EXPECT_FALSE(f.harness.exit_code());
        }
    });
    // Drops the lines from initialisation and start, leaving only those of the exit path to
    // compare.
    log->lines.clear();
    webshell::app_exit(f.app, c.code);
    EXPECT_FALSE(f.harness.exit_code()) << "the exit waits for the loop";
    f.harness.run_pending();

    EXPECT_EQ(f.harness.exit_code(), c.status);
    EXPECT_EQ(f.harness.restarted(), c.restarted);
    const std::string requested = "exit-requested:" + std::to_string(c.code);
    if (c.status) {
        // With code 3 the handler sees "ready", "exit-requested:3" and "exit", and the facility
        // logs the last two. A prevented exit stops after the request.
        EXPECT_EQ(f.events, (std::vector<std::string>{"ready", requested, "exit"}));
        EXPECT_EQ(log->lines, (std::vector<std::string>{"run a " + requested, "run a exit"}));
    } else {
        EXPECT_EQ(f.events, (std::vector<std::string>{"ready", requested}));
    }
}

// The last case asks for prevention with the restart code and still expects that status and a
// restart; the same prevention with code 0 leaves no status at all.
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
        try {
            // On this backend the call leaves by an exception. It has to be caught inside the
            // thread function, since one that escaped a std::thread would terminate the test
            // binary.
            webshell::app_restart(f.app);
        } catch (const webshell::headless::RestartRequested&) {
            parked = true;
        }
    });
    worker.join();
    EXPECT_TRUE(parked);
    f.harness.run_pending();
    auto requests = f.harness.requests();
    // Guards the index size() - 2 used just below.
    ASSERT_GE(requests.size(), 2u);
    // The order matters: the relaunch is asked for first, and the exit is the last request.
    EXPECT_EQ(requests[requests.size() - 2].op, "restart");
    EXPECT_FALSE(requests[requests.size() - 2].arg.empty());
    EXPECT_EQ(requests.back(), (Request{"", "exit", std::to_string(webshell::RESTART_EXIT_CODE)}));
}

TEST(ExitPath, UndeliverableExitEndsAtOnce) {
    fixture::App f;
    f.start();
    // With posting refused, the exit cannot wait for the loop, so the status must be there without
    // run_pending().
    f.harness.set_post_fails(true);
    webshell::app_exit(f.app, 4);
    EXPECT_EQ(f.harness.exit_code(), 4);
}

TEST(ExitPath, LastWindowGoneIsAnExitRequestWithoutCode) {
    fixture::App f;
    // Captured by reference, so the test can change the handler's answer between the two closings.
    bool prevent = true;
    f.start([&](webshell::RunEvent& event) {
        if (auto* request = std::get_if<webshell::RunEvent::ExitRequested>(&event.kind); request && prevent)
            request->prevent_exit();
    });
    f.harness.last_window_closed();
    // No code was given, so the word has no suffix, unlike the "exit-requested:0" of an explicit
    // exit with 0. When it is not prevented, the status is still 0.
    EXPECT_EQ(f.events.back(), "exit-requested");
    EXPECT_FALSE(f.harness.exit_code());
    prevent = false;
    f.harness.last_window_closed();
    EXPECT_EQ(f.harness.exit_code(), 0);
}

// ---- Windows -----------------------------------------------------------------------------

TEST(Window, CloseRequestPreventedKeepsTheWindowElseItIsDestroyed) {
    auto log = std::make_shared<Log>();
    webshell::Builder builder;
    builder.plugin(std::make_unique<Recorder>("a", "a", log));
    fixture::App f(std::move(builder));
    f.start();
    auto w = f.window("w");
    bool prevent = true;
    // The handler prevents only close requests and only while the flag is set; it also sees the
    // window's end, which it leaves alone.
    ASSERT_TRUE(webshell::window_on_event(w, [&](const webshell::WindowEvent& e) {
        if (e.kind == webshell::WindowEvent::Kind::CloseRequested && prevent) e.close_request_prevent();
    }));
    f.harness.close_requested("w");
    EXPECT_TRUE(f.harness.has_window("w"));
    EXPECT_TRUE(webshell::webview_window_get(f.app, "w"));
    EXPECT_FALSE(f.harness.exit_code());

    prevent = false;
    f.harness.close_requested("w");
    EXPECT_FALSE(f.harness.has_window("w"));
    EXPECT_FALSE(webshell::webview_window_get(f.app, "w"));
    // The handle `w` outlives its window; using it then answers false.
    EXPECT_FALSE(webshell::window_show(w)) << "a request to a gone window is not carried out";
    EXPECT_EQ(f.harness.requests().back(), (Request{"", "exit", "0"})) << "the last window went";
    // Counts equal lines, so other lines in the log, such as run events, do not matter.
    auto logged = [&](const std::string& line) { return std::ranges::count(log->lines, line); };
    EXPECT_EQ(logged("created a w"), 1);
    // The prevented request, the accepted one and the destruction make three.
    EXPECT_EQ(logged("window-event a w"), 3) << "two close requests and the end";
}

TEST(Window, CreationChecksTheLabelAndHandsOverTheShellScripts) {
    auto log = std::make_shared<Log>();
    webshell::Builder builder;
    builder.plugin(std::make_unique<Recorder>("a", "a", log));
    fixture::App f(std::move(builder));
    f.start();
    auto w = f.window("w");
    // The relative "index.html" of the configuration is resolved against the application's own
    // scheme, the product name in lower case.
    EXPECT_EQ(f.harness.window("w").url, "produit://localhost/index.html");
    ASSERT_FALSE(f.harness.window("w").page_scripts.empty());
    EXPECT_EQ(f.harness.window("w").page_scripts.back().source, "/*a*/") << "the bridge's scripts come first";

    webshell::WindowConfig again;
    again.label = "w";
    auto second = webshell::webview_window_create(f.app, again);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "a window with the label w already exists");

    webshell::Result<webshell::WebviewWindow> off_main;
    // The label "x" is free, so the refusal can only come from calling off the main thread.
    std::thread([&] {
        webshell::WindowConfig other;
        other.label = "x";
        off_main = webshell::webview_window_create(f.app, other);
    }).join();
    EXPECT_FALSE(off_main);
}

TEST(Window, RequestsOnTheMainThreadAreCarriedOutAtOnce) {
    fixture::App f;
    f.start();
    auto w = f.window();
    // Makes the simulated window fail this one operation, while the others go on working.
    f.harness.window("w").failing_ops = {"print"};
    EXPECT_TRUE(webshell::window_hide(w));
    // No run_pending() is needed: on the main thread the request is carried out before the call
    // returns.
    EXPECT_FALSE(f.harness.window("w").visible);
    EXPECT_FALSE(webshell::webview_print(w)) << "a failing operation answers false";
    EXPECT_TRUE(webshell::webview_set_zoom(w, 0.6));
    EXPECT_EQ(f.harness.requests().back(), (Request{"w", "zoom", "0.6"}));
    EXPECT_EQ(webshell::window_is_visible(w), false);
}

TEST(Post, RequestsFromAWorkerArePostedAndCarriedOutInOrder) {
    fixture::App f;
    f.start();
    auto w = f.window();
    // Forgets what the start and the window's creation asked for, so the list below holds the
    // worker's requests alone.
    f.harness.clear_requests();
    std::thread([&] {
        // From a worker, true means that the request was posted, not that it has been carried out.
        EXPECT_TRUE(webshell::window_show(w));
        EXPECT_TRUE(webshell::window_set_title(w, "Titre"));
        EXPECT_TRUE(webshell::webview_set_zoom(w, 1.1));
        EXPECT_TRUE(webshell::webview_eval_script(w, "go()"));
        EXPECT_TRUE(webshell::window_set_size(w, {1024, 768}));
    }).join();
    EXPECT_TRUE(f.harness.requests().empty()) << "nothing runs before the loop does";
    f.harness.run_pending();
    // The recorded order is the order of the calls, with numbers in their short form: 1.1 and
    // 1024x768.
    EXPECT_EQ(f.harness.requests(), (std::vector<Request>{{"w", "show", ""},
                                                          {"w", "title", "Titre"},
                                                          {"w", "zoom", "1.1"},
                                                          {"w", "eval", "go()"},
                                                          {"w", "size", "1024x768"}}));
}

TEST(Post, TasksFromSeveralThreadsAllRunInEachThreadsOrder) {
    fixture::App f;
    f.start();
    auto w = f.window();
    f.harness.clear_requests();
    constexpr int threads = 4, each = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Each script carries its thread and its rank, so the seventeenth index of thread 2
            // reads "2:17".
            for (int i = 0; i < each; ++i)
                EXPECT_TRUE(webshell::webview_eval_script(w, std::to_string(t) + ":" + std::to_string(i)));
        });
    // Runs the loop while the workers are still posting, until all 4 x 200 = 800 requests are
    // recorded; the joins come only afterwards.
    ASSERT_TRUE(f.harness.wait_until([&] { return f.harness.requests().size() == threads * each; }));
    for (auto& worker : workers) worker.join();
    // Holds the next rank expected from each thread. Requests of different threads may interleave
    // freely, but within one thread a gap, a repeat or a swap fails.
    std::vector<int> next(threads, 0);
    for (const auto& request : f.harness.requests()) {
        int t = std::stoi(request.arg.substr(0, request.arg.find(':')));
        int i = std::stoi(request.arg.substr(request.arg.find(':') + 1));
        EXPECT_EQ(i, next[t]++) << "thread " << t;
    }
}

TEST(Post, AnEvaluationsCompletionComesOnceFromTheLoopWhateverBecameOfTheScript) {
    fixture::App f;
    f.start();
    auto w = f.window();
    const auto main_thread = std::this_thread::get_id();
    struct Case {
        const char* what;
        std::vector<std::string> failing;
        bool post_fails;
        bool sent;
        // The script's fate does not change the count, only its posting does: a window that
        // refuses it still gives one completion, a failed post gives none.
        int calls;
    };
    for (const auto& c : std::vector<Case>{{"carried out", {}, false, true, 1},
                                           {"refused by the window", {"eval"}, false, true, 1},
                                           {"never posted", {}, true, false, 0}}) {
        SCOPED_TRACE(c.what);
        // Both settings are set anew for each case, so nothing carries over from the one before.
        f.harness.window("w").failing_ops = c.failing;
        f.harness.set_post_fails(c.post_fails);
        std::atomic<int> calls = 0;
        // Starts as true and can only turn false, so the case without any completion passes the
        // check too.
        std::atomic<bool> on_main = true;
        bool sent = false;
        std::thread([&] {
            sent = webshell::webview_eval_script(w, "go()", [&] {
                ++calls;
                on_main = on_main && std::this_thread::get_id() == main_thread;
            });
        }).join();
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(calls, 0) << "nothing runs before the loop does";
        f.harness.run_pending();
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(on_main);
    }
}

TEST(Post, QueriesFromAWorkerWaitForTheMainThreadsAnswer) {
    fixture::App f;
    f.start();
    auto w = f.window();
    f.harness.window("w").title = "Bonjour";
    f.harness.window("w").failing_ops = {"theme"};
    // Each query blocks its worker until the main thread answers.
    auto title = std::async(std::launch::async, [&] { return webshell::window_title(w); });
    auto theme = std::async(std::launch::async, [&] { return webshell::window_theme(w); });
    // The main thread has to keep running the loop here. Calling get() at once would block the
    // very thread that the workers wait for.
    ASSERT_TRUE(f.harness.wait_until([&] {
        return title.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               theme.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(title.get(), "Bonjour");
    // The failing operation ends the wait with an empty answer, not with a hang.
    EXPECT_FALSE(theme.get());
}

TEST(Post, HandlerRegistrationIsPostedAndHandlersSeeLaterEvents) {
    fixture::App f;
    f.start();
    auto w = f.window();
    int seen = 0;
    ASSERT_TRUE(webshell::window_on_event(w, [&](const webshell::WindowEvent&) { ++seen; }));
    // Even on the main thread, the registration is queued rather than done at once.
    EXPECT_EQ(f.harness.pending(), 1u);
    webshell::WindowEvent moved;
    f.harness.window_event("w", moved);
    // The event was raised after the registration and reaches the handler, so the queued
    // registration took effect first.
    EXPECT_EQ(seen, 1);
}

// ---- Events, menus, dialogs, bridge ------------------------------------------------------

TEST(Events, MenuChoicesReachTheMenuHandlerThenTheRunHandler) {
    std::vector<std::string> chosen;
    webshell::Builder builder;
    builder.on_menu_event([&](const webshell::App&, const std::string& id) { chosen.push_back(id); });
    fixture::App f(std::move(builder));
    f.start();
    f.harness.menu("quitter");
    f.harness.opened({"file:///tmp/a.pdf"});
    f.harness.reopen(false);
    EXPECT_EQ(chosen, std::vector<std::string>{"quitter"});
    // The menu choice goes to both handlers. The word for opened files leaves out the address.
    EXPECT_EQ(f.events, (std::vector<std::string>{"ready", "menu:quitter", "opened", "reopen"}));
}

TEST(Events, PageMessagesAreAnsweredAsUnknownCommands) {
    fixture::App f;
    f.start();
    std::optional<webshell::Result<nlohmann::json>> answer;
    webshell::InvokeRequest request;
    request.command = "dire_bonjour";
    request.page_url = "produit://localhost/index.html";
    // Gives the request the application's own key, so the error under test is the one about the
    // command's name.
    request.key = webshell::detail::bridge_invoke_key(f.app.core());
    f.harness.invoke(request, [&](webshell::Result<nlohmann::json> r) { answer = std::move(r); });
    // Two conditions in one: the responder has been called, and what it got is an error.
    ASSERT_TRUE(answer && !*answer);
    EXPECT_EQ(answer->error().display(), "Command dire_bonjour not found");
}

TEST(Post, MenuAndDialogFromAWorkerWaitForTheMainThread) {
    fixture::App f;
    f.start();
    // Queued before the worker starts, so the answer is ready when its blocking dialog asks for
    // one.
    f.harness.queue_dialog_answers({true});
    auto shown = std::async(std::launch::async, [&] {
        auto item = webshell::menu_item_custom(f.app, "quitter", "Quitter", true, "CmdOrCtrl+Q");
        auto sub = webshell::submenu_with_items(f.app, "Fichier", true, {*item});
        auto menu = webshell::menu_with_items(f.app, {*sub});
        bool installed = webshell::app_set_menu(f.app, *menu).has_value();
        bool chosen = webshell::dialog_message(f.app, "Installer ?").buttons("Installer", "Plus tard").blocking_show();
        return installed && chosen;
    });
    ASSERT_TRUE(
        f.harness.wait_until([&] { return shown.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(shown.get());
    ASSERT_TRUE(f.harness.menu_installed());
    // The shortcut "CmdOrCtrl+Q" is stored with its letter in lower case.
    EXPECT_EQ(f.harness.menu_installed()->submenus[0].items[0].accelerator->key, "q");
    ASSERT_EQ(f.harness.dialogs().size(), 1u);
    // The worker gave no title, so the dialog takes the product name.
    EXPECT_EQ(f.harness.dialogs()[0].title, "Produit");
    EXPECT_EQ(f.harness.dialogs()[0].buttons, (std::vector<std::string>{"Installer", "Plus tard"}));
}

TEST(Menu, DuplicateIdsAreRefused) {
    fixture::App f;
    auto a = webshell::menu_item_custom(f.app, "x", "A", true, std::nullopt);
    // The submenu accepts the same item twice; the refusal comes when the menu is put together,
    // and its text names the id.
    auto sub = webshell::submenu_with_items(f.app, "S", true, {*a, *a});
    auto menu = webshell::menu_with_items(f.app, {*sub});
    ASSERT_FALSE(menu);
    EXPECT_EQ(menu.error().display(), "two menu items have the id x");
}

TEST(Menu, UnreadableShortcutLeavesTheItemWithoutOne) {
    fixture::App f;
    // "Hyper" is not a known modifier. The item is still created, just without a shortcut, so a
    // bad shortcut does not cost the menu an entry.
    auto item = webshell::menu_item_custom(f.app, "y", "B", true, "Ctrl+Hyper+Q");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, "y");
    EXPECT_FALSE(item->accelerator);
}

struct AcceleratorCase {
    const char* text;
    bool ok;
    // Compared only when `ok` is true; the failing rows leave it empty.
    webshell::Accelerator expected;
};

class AcceleratorParse : public testing::TestWithParam<AcceleratorCase> {};

TEST_P(AcceleratorParse, Reads) {
    const auto& c = GetParam();
    auto parsed = webshell::Accelerator::parse(c.text);
    // An assertion that ends the test, because the value is dereferenced below whenever a success
    // is expected.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (c.ok) {
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

// "Ctrl", "Cmd" and "CmdOrCtrl" all set the same primary flag, and "Alt" with "Option" sets alt
// once. A key is one character, with letters in lower case, or F1 to F24: F0, F25, "QQ" and
// "Entrée" fail, as do a modifier alone and a trailing plus.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceleratorParse,
    testing::Values(AcceleratorCase{"CmdOrCtrl+Q", true, {.primary = true, .key = "q"}},
                    AcceleratorCase{"CommandOrControl+Shift+Z", true, {.primary = true, .shift = true, .key = "z"}},
                    AcceleratorCase{"Ctrl+=", true, {.primary = true, .key = "="}},
                    AcceleratorCase{"Control+-", true, {.primary = true, .key = "-"}},
                    AcceleratorCase{"Cmd+0", true, {.primary = true, .key = "0"}},
                    AcceleratorCase{"Alt+Option+F11", true, {.alt = true, .key = "F11"}},
                    AcceleratorCase{"Super+p", true, {.super = true, .key = "p"}},
                    AcceleratorCase{"F24", true, {.key = "F24"}}, AcceleratorCase{"", false, {}},
                    AcceleratorCase{"CmdOrCtrl+", false, {}}, AcceleratorCase{"CmdOrCtrl", false, {}},
                    AcceleratorCase{"Hyper+Q", false, {}}, AcceleratorCase{"Ctrl+F25", false, {}},
                    AcceleratorCase{"Ctrl+F0", false, {}}, AcceleratorCase{"Ctrl+Entrée", false, {}},
                    AcceleratorCase{"Ctrl+QQ", false, {}}));

// ---- Task runtime ------------------------------------------------------------------------

TEST(Runtime, SpawnedTasksAllRunAndAFailingOneIsReported) {
    fixture::App f;
    std::atomic<int> done{0};
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(webshell::app_spawn(f.app, [&] { ++done; }));
    // The exception has to stay inside the runtime: if it left a worker thread, the whole test
    // binary would be terminated.
    ASSERT_TRUE(webshell::app_spawn(f.app, [] { throw std::runtime_error("tâche ratée"); }));
    // The failing task adds nothing, so the count stops at 100. Waiting for it also matters for
    // lifetime, since the tasks refer to `done`, which is destroyed before the fixture.
    ASSERT_TRUE(f.harness.wait_until([&] { return done == 100; }));
}

TEST(Runtime, BlockingTasksGrowThePoolAndYieldTheirResults) {
    fixture::App f;
    // The first waits for the second: a pool that did not grow would never finish.
    std::promise<int> handed;
    // The future is moved into the task, and `mutable` is needed because get() changes it.
    auto first =
        webshell::app_spawn_blocking(f.app, [future = handed.get_future()]() mutable { return future.get() + 1; });
    auto second = webshell::app_spawn_blocking(f.app, [&handed] {
        // Releases the first task, which then returns 41 + 1 = 42.
        handed.set_value(41);
        return 0;
    });
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->get(), 42);
    auto failing = webshell::app_spawn_blocking(f.app, []() -> int { throw std::runtime_error("non"); });
    ASSERT_TRUE(failing);
    // The exception is kept with the result and thrown again in the caller by get().
    EXPECT_THROW(failing->get(), std::runtime_error);
}

}  // namespace

namespace {

// ---- Handlers, opener, paths, updater ----------------------------------------------------

TEST(Window, HandlersThatThrowAreReportedAndAnswerTheSafeDefault) {
    fixture::App f;
    f.start();
    webshell::WindowConfig config;
    config.label = "w";
    // A handler that throws counts as a refusal: the navigation is cancelled, and the new window
    // below is denied.
    config.on_navigation = [](const webshell::Url&) -> bool { throw std::runtime_error("cassé"); };
    config.on_new_window = [](webshell::Url, webshell::WindowFeatures) -> webshell::NewWindowResponse {
        throw std::runtime_error("cassé");
    };
    std::string seen_label;
    config.on_download = [&](const webshell::WebviewWindow& w, webshell::DownloadEvent&) {
        seen_label = w.label();
        return true;
    };
    ASSERT_TRUE(webshell::webview_window_create(f.app, std::move(config)));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.harness.navigate("w", "https://exemple.fr/"));
    EXPECT_EQ(f.harness.new_window("w", "https://exemple.fr/"), webshell::NewWindowResponse::Deny);
    // The reports name the handler and the window, in the order of the two calls.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "webshell: the navigation handler of window w failed: cassé\n"
              "webshell: the new-window handler of window w failed: cassé\n");

    std::string destination = "/tmp/a.pdf";
    EXPECT_TRUE(f.harness.download_requested("w", "https://exemple.fr/a.pdf", destination));
    EXPECT_EQ(seen_label, "w") << "the handler gets the shell's own handle on the window";
}

TEST(Window, NavigationTargetsThatCannotBeReadAreCancelledUnasked) {
    fixture::App f;
    f.start();
    webshell::WindowConfig config;
    config.label = "w";
    std::vector<std::string> asked;
    config.on_navigation = [&](const webshell::Url& url) {
        asked.push_back(url.to_string());
        return true;
    };
    ASSERT_TRUE(webshell::webview_window_create(f.app, std::move(config)));
    // A space in the host, an unclosed bracket, a missing host, an empty text and a text without a
    // scheme: none can be parsed, so each is cancelled before the handler could allow it.
    for (const char* target : {"https://exa mple.fr/", "http://[::1", "https://", "", "pas une adresse"})
        EXPECT_FALSE(f.harness.navigate("w", target)) << target;
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(f.harness.navigate("w", "https://exemple.fr/"));
    EXPECT_EQ(asked, std::vector<std::string>{"https://exemple.fr/"});
    // With an empty handler the answer is yes, even for a text that was cancelled above when a
    // handler was set.
    EXPECT_TRUE(webshell::navigation_allowed({}, "pas une adresse"))
        << "a web view without a handler keeps its own way";
}

TEST(Post, OpenerAndPathsFromAWorker) {
    fixture::App f;
    f.start();
    f.harness.set_app_data_dir("/tmp/donnees");
    // The results are used in order: the address gets the success, the path the failure.
    f.harness.queue_opener_results({webshell::Result<void>{}, webshell::fail("aucune application")});
    auto opened = std::async(std::launch::async, [&] {
        auto first = webshell::opener_open_url(f.app, "https://exemple.fr/");
        auto second = webshell::opener_open_path(f.app, "/tmp/a.pdf");
        return std::pair{first.has_value(), second ? std::string() : second.error().display()};
    });
    ASSERT_TRUE(
        f.harness.wait_until([&] { return opened.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(opened.get(), (std::pair<bool, std::string>{true, "aucune application"}));
    // The failed path is listed too: the record shows what was asked for, not what succeeded.
    EXPECT_EQ(f.harness.opened_urls(), (std::vector<std::string>{"https://exemple.fr/", "/tmp/a.pdf"}));
    // The identifier is appended to the injected base directory.
    EXPECT_EQ(webshell::path_app_data_dir(f.app), "/tmp/donnees/fr.exemple.produit");
    EXPECT_FALSE(webshell::path_download_dir(f.app)) << "nothing injected, nothing answered";
}

class NoUpdate final : public webshell::Updater {
public:
    webshell::Result<std::optional<webshell::Update>> check() override { return std::nullopt; }
    webshell::Result<void> download_and_install(const webshell::Update&, webshell::ChunkCallback,
                                                webshell::FinishCallback) override {
        return {};
    }
};

TEST(Updater, FoundThroughItsFacility) {
    {
        fixture::App f;
        auto missing = webshell::app_updater(f.app);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().display(), "the updater facility is not installed");
    }
    {
        auto double_ = std::make_shared<NoUpdate>();
        webshell::Builder builder;
        // The factory returns the same object however often it is called, so the comparison below
        // is one of identity.
        builder.plugin(webshell::updater_with_factory(
            [double_](const webshell::App&) -> webshell::Result<std::shared_ptr<webshell::Updater>> {
                return double_;
            }));
        fixture::App f(std::move(builder));
        EXPECT_EQ(webshell::app_updater(f.app), std::shared_ptr<webshell::Updater>(double_));
    }
    {
        webshell::Builder builder;
        // Without an "updater" section in the configuration, the facility is installed but asking
        // for the updater gives an error.
        builder.plugin(webshell::updater());
        fixture::App unconfigured(std::move(builder));
        EXPECT_FALSE(webshell::app_updater(unconfigured.app));
    }
    {
        webshell::Builder builder;
        builder.plugin(webshell::updater());
        auto context = fixture::small_context();
        // With endpoints and a key configured, an updater can be made. The test stops there and
        // does not call check().
        context.config.plugins["updater"] = {{"endpoints", {"https://exemple.fr/latest.json"}}, {"pubkey", "Y2xl"}};
        fixture::App configured(std::move(builder), std::move(context));
        auto made = webshell::app_updater(configured.app);
        ASSERT_TRUE(made);
        EXPECT_TRUE(*made);
    }
}

}  // namespace
