// Requests from other threads: posted to the main loop, carried out in order, answers awaited.
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace {

using webshell::headless::Request;

TEST(Post, RequestsFromAWorkerArePostedAndCarriedOutInOrder) {
    fixture::App f;
    f.start();
    auto w = f.window();
    // Drops what starting up recorded, so the comparison below sees the worker's requests alone.
    f.harness.clear_requests();
    // The worker is joined before the loop runs, which works only because these calls post and
    // return. One that waited for the main thread's answer would block here for good.
    std::thread([&] {
        EXPECT_TRUE(webshell::window_show(w));
        EXPECT_TRUE(webshell::window_set_title(w, "Titre"));
        EXPECT_TRUE(webshell::webview_set_zoom(w, 1.1));
        EXPECT_TRUE(webshell::webview_eval_script(w, "go()"));
        EXPECT_TRUE(webshell::window_set_size(w, {1024, 768}));
    }).join();
    EXPECT_TRUE(f.harness.requests().empty()) << "nothing runs before the loop does";
    f.harness.run_pending();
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
            for (int i = 0; i < each; ++i)
                EXPECT_TRUE(webshell::webview_eval_script(w, std::to_string(t) + ":" + std::to_string(i)));
        });
    // The loop runs while the workers are still posting, so arrival and execution overlap; the
    // total expected is 4 × 200 = 800 scripts.
    ASSERT_TRUE(f.harness.wait_until([&] { return f.harness.requests().size() == threads * each; }));
    for (auto& worker : workers) worker.join();
    // Threads may interleave freely, but each one's numbers must rise without gap or repeat:
    // "2:17" is accepted only if 17 is the next number awaited from thread 2.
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
        int calls;
    };
    // A true return means the request was posted, not that the script ran: a window that refuses
    // it still triggers the completion once. If posting itself fails, the call returns false and
    // the completion never comes, so a caller must not wait for it.
    for (const auto& c : std::vector<Case>{{"carried out", {}, false, true, 1},
                                           {"refused by the window", {"eval"}, false, true, 1},
                                           {"never posted", {}, true, false, 0}}) {
        SCOPED_TRACE(c.what);
        f.harness.window("w").failing_ops = c.failing;
        f.harness.set_post_fails(c.post_fails);
        std::atomic<int> calls = 0;
        // Starts true and can only fall, so one completion on the wrong thread is enough to fail;
        // with no call at all it stays true.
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
    // launch::async is essential: a deferred task would run only at get(), and wait_for would
    // report it as deferred, never ready, so the wait below could not succeed.
    auto title = std::async(std::launch::async, [&] { return webshell::window_title(w); });
    auto theme = std::async(std::launch::async, [&] { return webshell::window_theme(w); });
    // Both workers stay blocked until this thread serves the loop, so the futures are polled with
    // a zero timeout instead of being waited on.
    ASSERT_TRUE(f.harness.wait_until([&] {
        return title.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               theme.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(title.get(), "Bonjour");
    // A query the window refuses comes back as a failure to the waiting thread instead of leaving
    // it blocked.
    EXPECT_FALSE(theme.get());
}

TEST(Post, HandlerRegistrationIsPostedAndHandlersSeeLaterEvents) {
    fixture::App f;
    f.start();
    auto w = f.window();
    int seen = 0;
    // Registered from the main thread, yet still queued rather than applied at once, as the
    // pending count shows.
    ASSERT_TRUE(webshell::window_on_event(w, [&](const webshell::WindowEvent&) { ++seen; }));
    EXPECT_EQ(f.harness.pending(), 1u);
    webshell::WindowEvent moved;
    // Nothing drains the loop between registration and event: the handler must see an event that
    // comes after it was registered, even so.
    f.harness.window_event("w", moved);
    EXPECT_EQ(seen, 1);
}

TEST(Post, MenuAndDialogFromAWorkerWaitForTheMainThread) {
    fixture::App f;
    f.start();
    // The queued true stands for the first button, "Installer", and becomes the return value of
    // blocking_show.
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
    // The accelerator text was "CmdOrCtrl+Q"; the parsed key is kept in lower case.
    EXPECT_EQ(f.harness.menu_installed()->submenus[0].items[0].accelerator->key, "q");
    ASSERT_EQ(f.harness.dialogs().size(), 1u);
    // The dialog was given no title, so this is the default it falls back to.
    EXPECT_EQ(f.harness.dialogs()[0].title, "Produit");
    EXPECT_EQ(f.harness.dialogs()[0].buttons, (std::vector<std::string>{"Installer", "Plus tard"}));
}

TEST(Post, OpenerAndPathsFromAWorker) {
    fixture::App f;
    f.start();
    f.harness.set_app_data_dir("/tmp/donnees");
    // Results are used up in call order: the first opening succeeds and the second fails with this
    // message.
    f.harness.queue_opener_results({webshell::Result<void>{}, webshell::fail("aucune application")});
    auto opened = std::async(std::launch::async, [&] {
        auto first = webshell::opener_open_url(f.app, "https://exemple.fr/");
        auto second = webshell::opener_open_path(f.app, "/tmp/a.pdf");
        return std::pair{first.has_value(), second ? std::string() : second.error().display()};
    });
    ASSERT_TRUE(
        f.harness.wait_until([&] { return opened.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(opened.get(), (std::pair<bool, std::string>{true, "aucune application"}));
    // The failed opening is listed too: the harness records what was attempted, not what
    // succeeded.
    EXPECT_EQ(f.harness.opened_urls(), (std::vector<std::string>{"https://exemple.fr/", "/tmp/a.pdf"}));
    // The injected folder is the parent; the application's identifier is appended to it.
    EXPECT_EQ(webshell::path_app_data_dir(f.app), "/tmp/donnees/fr.exemple.produit");
    EXPECT_FALSE(webshell::path_download_dir(f.app)) << "nothing injected, nothing answered";
}

}  // namespace
