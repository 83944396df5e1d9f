// What a platform backend implements. The core (app.cpp) owns the application logic —
// managed state, facilities, window table, thread dispatch, exit path, bridge checks — and
// calls a backend only on the main thread, except for post(), on_main_thread(), the paths
// (app_data_dir, app_config_dir, download_dir) and now(), which must be thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webshell/app.hpp"

namespace webshell {

// One native window with its web view. Every method runs on the main thread.
class WindowBackend {
public:
    virtual ~WindowBackend() = default;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> unmaximize() = 0;
    virtual Result<void> set_fullscreen(bool fullscreen) = 0;
    virtual Result<void> set_decorations(bool decorated) = 0;
    virtual Result<void> set_title(const std::string& title) = 0;
    virtual Result<void> set_size(LogicalSize size) = 0;
    virtual Result<void> set_physical_size(PhysicalSize size) = 0;
    virtual Result<void> set_position(PhysicalPosition position) = 0;
    virtual Result<void> center() = 0;
    virtual Result<void> set_background_color(std::optional<Rgba> color) = 0;
    virtual Result<void> start_dragging() = 0;
    // Destroys the window without a close request.
    virtual void destroy() = 0;

    // `done`, when set, is called later from the loop (never inside this call) once the web
    // view has finished with the script. A backend that cannot run it answers an error.
    virtual Result<void> eval_script(std::string script, std::function<void()> done) = 0;
    // Has the page's web process collect its script garbage now rather than at some later
    // allocation; a backend whose engine collects on its own may do nothing.
    virtual Result<void> collect_garbage() = 0;
    virtual Result<void> print() = 0;
    virtual Result<void> set_zoom(double factor) = 0;
    virtual Result<void> set_webview_background_color(std::optional<Rgba> color) = 0;
    virtual Result<std::string> url() = 0;

    virtual Result<PhysicalSize> outer_size() = 0;
    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Result<PhysicalPosition> outer_position() = 0;
    virtual Result<PhysicalPosition> inner_position() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_decorated() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Result<bool> is_focused() = 0;
    virtual Result<std::string> title() = 0;
    virtual Result<Theme> theme() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<std::optional<Monitor>> current_monitor() = 0;
    virtual Result<std::vector<Monitor>> available_monitors() = 0;
    virtual Result<std::uintptr_t> native_handle() = 0;
};

// A page message for the bridge, as the backend received it. The page URL is the web
// view's own committed URL, never what the page claims.
struct InvokeRequest {
    std::string window_label;
    std::string webview_label;
    std::string page_url;
    std::string key;  // the per-launch invocation key the page sent
    std::string command;
    nlohmann::json payload;
};

// A backend's answer to a navigation of a web view with the program's `handler`, for the
// target as the web view gives it: true lets it go on. A target that the URL parser cannot
// read is cancelled without asking: the handler judges every navigation that goes on.
bool navigation_allowed(const NavigationHandler& handler, std::string_view target);

// Resolves the page's promise (value) or rejects it (error text). Absent: no answer at all.
using InvokeReply = std::function<void(Result<nlohmann::json>)>;

// Events that the backend raises, on the main thread; implemented by the core.
class BackendEvents {
public:
    virtual ~BackendEvents() = default;
    virtual void ready() = 0;
    // `label` is the window's; the core runs facility hooks and program handlers and then
    // destroys the window on an unprevented close request.
    virtual void window_event(const std::string& label, const WindowEvent& event) = 0;
    virtual void menu_event(const std::string& id) = 0;
    // The last native window of the process has gone.
    virtual void last_window_closed() = 0;
    // The user chose a predefined Quit item: an exit request without a code, as when the
    // last window has gone.
    virtual void quit_requested() { last_window_closed(); }
    // The system asks the process to end (SIGTERM, SIGINT, SIGHUP): the exit path with
    // status 0, as after a quit that the page agreed to; nobody is asked.
    virtual void termination_requested() = 0;
    virtual void opened(std::vector<std::string> urls) = 0;
    virtual void reopen(bool has_visible_windows) = 0;
    virtual void invoke(InvokeRequest request, InvokeReply reply) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Creates the event loop on the calling thread; refuses when it is not the main thread.
    virtual Result<void> init(BackendEvents& events, const Context& context) = 0;
    [[nodiscard]] virtual bool on_main_thread() const = 0;
    // Thread-safe: queues `task` on the main loop. False when it cannot be delivered.
    virtual bool post(std::function<void()> task) = 0;

    // `config` carries the handlers already wrapped by the core (they catch what the
    // program's handlers throw, and the download and page-load ones put the core's handle on
    // the window in place of the one the backend passes: pass WebviewWindow{}); `page_scripts` are the
    // shell's scripts (bridge, facilities) for every page of the web view.
    virtual Result<std::shared_ptr<WindowBackend>> create_window(const WindowConfig& config,
                                                                 const std::vector<InitScript>& page_scripts) = 0;
    virtual Result<void> set_menu(const Menu& menu) = 0;
    // The shell's default application menu, installed while the application is built.
    virtual Result<void> set_default_menu(const std::string& product_name) = 0;

    virtual bool show_message(const MessageDialog& dialog) = 0;  // main thread, modal
    virtual Result<void> open(const std::string& url_or_path) = 0;
    virtual Result<std::string> app_data_dir(const std::string& identifier) = 0;
    virtual Result<std::string> app_config_dir(const std::string& identifier) = 0;
    virtual Result<std::string> download_dir() = 0;
    virtual std::chrono::system_clock::time_point now() = 0;

    // Runs the loop. The real backends never return from it.
    virtual void run() = 0;
    // Starts `executable` again as a new process, detached, with no shell and no arguments;
    // the exit path of a restart calls it just before exit_process. The default spawns it.
    virtual Result<void> relaunch(const std::string& executable);
    // Ends the process with `code` once the exit path is done (headless: records it).
    virtual void exit_process(int code) = 0;
    // Parks the calling worker for good after app_restart (headless: throws RestartRequested).
    [[noreturn]] virtual void park_forever() = 0;
};

}  // namespace webshell
