// A backend with no display, for unit tests. It keeps a window table, records every request
// carried out on a window in order, and lets a test raise any event.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webshell/backend.hpp"

namespace webshell::headless {

// One recorded request: the window's label (empty for app-level requests), the operation
// and its argument:
//   window: "show", "hide", "focus", "unminimize", "minimize", "maximize", "unmaximize",
//     "fullscreen" / "decorations" ("true" | "false"), "title" (the text), "size" and
//     "physical_size" ("WxH"), "position" ("x,y"), "center", "background" and
//     "webview_background" ("r,g,b,a" | "none"), "start_dragging", "destroy",
//     "eval" (the script), "collect_garbage", "print", "zoom" (the factor, std::format("{}", f));
//   application (empty label): "default_menu" (product name), "menu", "dialog" (message),
//     "open" (URL or path), "restart" (executable), "exit" (code).
struct Request {
    std::string label;
    std::string op;
    std::string arg;
    bool operator==(const Request&) const = default;
};

struct RestartRequested {};

// The state of a headless window, readable and settable by tests.
struct WindowState {
    WindowConfig config;
    PhysicalSize inner_size;
    PhysicalSize outer_size;
    PhysicalPosition position;
    bool visible = true;
    bool maximized = false;
    bool minimized = false;
    bool decorated = true;
    bool fullscreen = false;
    bool focused = false;
    std::string title;
    std::string url;
    Theme theme = Theme::Light;
    double scale_factor = 1.0;
    double zoom = 1.0;
    std::optional<Monitor> monitor;
    // The shell's scripts that the core handed over with the window.
    std::vector<InitScript> page_scripts;
    // Operations (and queries, by their method name: "theme", "outer_size", ...) listed
    // here fail with an error instead of being carried out.
    std::vector<std::string> failing_ops;
};

class Harness {
public:
    Harness();
    ~Harness();

    // The backend to hand to Builder::build (the harness keeps a view on it).
    std::unique_ptr<Backend> backend();

    // Injected values. The data and configuration directories are the user's: the
    // identifier is joined to them. Absent (the default): the path queries fail.
    void set_now(std::chrono::system_clock::time_point now);
    void set_app_data_dir(std::optional<std::string> dir);
    void set_config_dir(std::optional<std::string> dir);
    void set_download_dir(std::optional<std::string> dir);
    // A script evaluated with a completion completes through the posted tasks, as a web view
    // answers later from the loop. Held, completions wait until complete_held_scripts()
    // posts them (it answers how many there were).
    void hold_script_completions(bool hold);
    std::size_t complete_held_scripts();
    // Makes post() refuse every task, as a loop that has gone would.
    void set_post_fails(bool fails);
    void set_monitors(std::vector<Monitor> monitors);  // the available monitors
    void set_theme(Theme theme);                       // theme of windows created later
    void set_outer_extra(PhysicalSize frame);          // outer size = inner + frame
    void set_menu_fails(bool fails);
    void set_window_creation_fails(bool fails);
    // Answers of the next dialogs, in order; when empty, dialogs answer false.
    void queue_dialog_answers(std::vector<bool> answers);
    // Results of the next opener calls; when empty, the opener succeeds.
    void queue_opener_results(std::vector<Result<void>> results);

    // Installs `handler` as the run-event handler and reports the loop ready (which runs
    // the setup hook), then runs what was posted. The loop itself is the test: raise events
    // and drain posted tasks; each event raised below first runs the tasks posted before it,
    // as a real loop would.
    void start(const App& app, RunEventHandler handler);
    // Runs the tasks posted from other threads, in order, until none is left.
    void run_pending();
    // Waits (up to `timeout`) until `predicate` holds, running posted tasks meanwhile.
    bool wait_until(const std::function<bool()>& predicate,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // Window access.
    WindowState& window(const std::string& label);
    bool has_window(const std::string& label) const;

    // Events, raised on the calling (main) thread.
    bool navigate(const std::string& label, const std::string& url);
    NewWindowResponse new_window(const std::string& label, const std::string& url, WindowFeatures features = {});
    bool download_requested(const std::string& label, const std::string& url, std::string& destination);
    bool download_finished(const std::string& label, const std::string& url, std::optional<std::string> path,
                           bool success);
    void page_load(const std::string& label, const std::string& url, PageLoadEvent event);
    void window_event(const std::string& label, const WindowEvent& event);
    void close_requested(const std::string& label);
    void menu(const std::string& id);
    void opened(std::vector<std::string> urls);
    void reopen(bool has_visible_windows);
    void last_window_closed();
    void termination_requested();  // as the GTK backend raises it on SIGTERM, SIGINT, SIGHUP
    void invoke(InvokeRequest request, InvokeReply reply);

    // What happened.
    std::vector<Request> requests() const;
    void clear_requests();
    std::optional<Menu> menu_installed() const;
    std::vector<MessageDialog> dialogs() const;
    std::vector<std::string> opened_urls() const;  // what the opener was asked to open
    std::optional<int> exit_code() const;          // what exit_process was given
    bool restarted() const;                        // relaunch was asked (nothing is started)
    std::size_t pending() const;                   // posted tasks not run yet

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace webshell::headless
