// Windows: creation, close requests, requests on the main thread, handlers that fail.
#include <thread>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "webshell/backend.hpp"

namespace {

using fixture::Log;
using fixture::Recorder;
using webshell::headless::Request;

// One handler serves both close requests. While it prevents the close, the harness keeps the
// window, its label still finds it and there is no exit code. Once it lets the close through, the
// window goes and an exit request follows.
TEST(Window, CloseRequestPreventedKeepsTheWindowElseItIsDestroyed) {
    auto log = std::make_shared<Log>();
    webshell::Builder builder;
    builder.plugin(std::make_unique<Recorder>("a", "a", log));
    fixture::App f(std::move(builder));
    f.start();
    auto w = f.window("w");
    bool prevent = true;
    // The flag is captured by reference, so changing it below changes the answer without
    // registering a second handler.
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
    EXPECT_FALSE(webshell::window_show(w)) << "a request to a gone window is not carried out";
    EXPECT_EQ(f.harness.requests().back(), (Request{"", "exit", "0"})) << "the last window went";
    auto logged = [&](const std::string& line) { return std::ranges::count(log->lines, line); };
    EXPECT_EQ(logged("created a w"), 1);
    // The prevented request counts too: the plugin hears of it although the window stays, hence 1
    // + 1 + 1.
    EXPECT_EQ(logged("window-event a w"), 3) << "two close requests and the end";
}

TEST(Window, CreationChecksTheLabelAndHandsOverTheShellScripts) {
    auto log = std::make_shared<Log>();
    webshell::Builder builder;
    builder.plugin(std::make_unique<Recorder>("a", "a", log));
    fixture::App f(std::move(builder));
    f.start();
    auto w = f.window("w");
    EXPECT_EQ(f.harness.window("w").url, "produit://localhost/index.html");
    // The next check takes back(), which is undefined on an empty vector, so an empty list has to
    // stop the test here.
    ASSERT_FALSE(f.harness.window("w").page_scripts.empty());
    EXPECT_EQ(f.harness.window("w").page_scripts.back().source, "/*a*/") << "the bridge's scripts come first";

    webshell::WindowConfig again;
    again.label = "w";
    auto second = webshell::webview_window_create(f.app, again);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "a window with the label w already exists");

    webshell::Result<webshell::WebviewWindow> off_main;
    // The label x is not taken, so the duplicate check above cannot account for this refusal.
    // Joining at once makes sure the result is assigned before it is examined.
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
    // Print alone is made to fail; the hide before it and the zoom after it must still succeed.
    f.harness.window("w").failing_ops = {"print"};
    EXPECT_TRUE(webshell::window_hide(w));
    EXPECT_FALSE(f.harness.window("w").visible);
    EXPECT_FALSE(webshell::webview_print(w)) << "a failing operation answers false";
    EXPECT_TRUE(webshell::webview_set_zoom(w, 0.6));
    // The number has to come out in its short form: printed with seventeen significant digits, the
    // same double would read 0.59999999999999998.
    EXPECT_EQ(f.harness.requests().back(), (Request{"w", "zoom", "0.6"}));
    EXPECT_EQ(webshell::window_is_visible(w), false);
}

TEST(Window, HandlersThatThrowAreReportedAndAnswerTheSafeDefault) {
    fixture::App f;
    f.start();
    webshell::WindowConfig config;
    config.label = "w";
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

    // Capture starts after the window is created and ends before the download, so the exact
    // comparison covers the two throwing handlers and would also fail on any extra line.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.harness.navigate("w", "https://exemple.fr/"));
    EXPECT_EQ(f.harness.new_window("w", "https://exemple.fr/"), webshell::NewWindowResponse::Deny);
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
    // scheme. The handler would answer true to each, so a false here together with an empty list
    // shows that it was not consulted.
    for (const char* target : {"https://exa mple.fr/", "http://[::1", "https://", "", "pas une adresse"})
        EXPECT_FALSE(f.harness.navigate("w", target)) << target;
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(f.harness.navigate("w", "https://exemple.fr/"));
    EXPECT_EQ(asked, std::vector<std::string>{"https://exemple.fr/"});
    // The same text was refused above for a window with a handler; with an empty handler it is let
    // through.
    EXPECT_TRUE(webshell::navigation_allowed({}, "pas une adresse"))
        << "a web view without a handler keeps its own way";
}

}  // namespace
