// A small application on the headless backend, for the shell's own tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "webshell/app.hpp"
#include "webshell/headless.hpp"

namespace fixture {

inline webshell::Context small_context() {
    webshell::Context context;
    context.config.product_name = "Produit";
    context.config.main_binary_name = "Produit";
    context.config.identifier = "fr.exemple.produit";
    context.config.version = "1.2.3";
    return context;
}

// The kinds of run events, in the order they arrived, as short words.
inline std::string run_event_word(const webshell::RunEvent& event) {
    using E = webshell::RunEvent;
    // The visitor decays the type first, because `kind` arrives as a const reference and would
    // otherwise match none of the comparisons. An exit request with code 3 gives
    // "exit-requested:3", one without a code gives the bare word, and a kind without a branch
    // gives "other".
    return std::visit(
        [](const auto& kind) -> std::string {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, E::Ready>) return "ready";
            if constexpr (std::is_same_v<K, E::ExitRequested>)
                return kind.code ? "exit-requested:" + std::to_string(*kind.code) : "exit-requested";
            if constexpr (std::is_same_v<K, E::Exit>) return "exit";
            if constexpr (std::is_same_v<K, E::Opened>) return "opened";
            if constexpr (std::is_same_v<K, E::Reopen>) return "reopen";
            if constexpr (std::is_same_v<K, E::Window>) return "window:" + kind.label;
            if constexpr (std::is_same_v<K, E::Menu>) return "menu:" + kind.id;
            return "other";
        },
        event.kind);
}

// A facility that logs what the shell asks of it, and answers its initialisation as told.
struct Log {
    std::vector<std::string> lines;
};

class Recorder final : public webshell::Facility {
public:
    // The name is what the shell sees, the tag what the log shows, so two recorders with the same
    // name can still be told apart.
    Recorder(std::string name, std::string tag, std::shared_ptr<Log> log, webshell::Result<void> answer = {})
        : name_(std::move(name)), tag_(std::move(tag)), log_(std::move(log)), answer_(std::move(answer)) {}
    [[nodiscard]] std::string_view name() const override { return name_; }
    webshell::Result<void> initialize(const webshell::App&, const nlohmann::json* settings) override {
        // A null `settings` adds nothing after the tag; otherwise the JSON follows it, as in "init
        // b {"k":1}".
        log_->lines.push_back("init " + tag_ + (settings ? " " + settings->dump() : ""));
        return answer_;
    }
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

// The harness is declared before the application handle, so it is built first and destroyed last.
struct App {
    webshell::headless::Harness harness;
    webshell::App app;
    std::vector<std::string> events;

    explicit App(webshell::Builder builder = {}, webshell::Context context = small_context()) {
        auto built = builder.build(std::move(context), harness.backend());
        // A failed build leaves `app` empty, which a test can check before going on.
        if (built) app = *built;
    }

    // Starts the loop with a handler that records every run event and lets `also` act on it.
    void start(std::function<void(webshell::RunEvent&)> also = {}) {
        // The event is noted before `also` sees it, so an exit that `also` prevents still appears
        // in `events`. The handler keeps `this`, so the fixture must stay where it is once
        // started.
        harness.start(app, [this, also](const webshell::App&, webshell::RunEvent& event) {
            events.push_back(run_event_word(event));
            if (also) also(event);
        });
    }

    webshell::WebviewWindow window(const std::string& label = "w") {
        webshell::WindowConfig config;
        config.label = label;
        config.url = "index.html";
        // Expects creation to succeed: call it on the main thread with a label not yet in use.
        // Tests of a refused creation call webview_window_create themselves.
        return *webshell::webview_window_create(app, std::move(config));
    }
};

}  // namespace fixture
