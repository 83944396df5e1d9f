// The web-view application shell: builder, application handle, windows with one web view
// each, run events, menus, dialogs, opener, paths and the task runtime.
//
// Threads: the event loop runs on the process's main thread, and every handler is called
// there. Window and web-view requests may be made from any thread: on the main thread they
// are carried out at once, elsewhere they are posted to the loop. Requests answer whether
// they were carried out or posted; queries made from another thread wait for the main
// thread's answer (the main thread never waits on a worker).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/context.hpp"
#include "webshell/error.hpp"
#include "webshell/geometry.hpp"
#include "webshell/url.hpp"

namespace webshell {

namespace detail {
class AppCore;
struct WindowSlot;
}  // namespace detail

class Backend;

// Exit status with which app_restart leaves; an exit request carrying it cannot be prevented.
inline constexpr int RESTART_EXIT_CODE = std::numeric_limits<std::int32_t>::max();

// The words of the shell's local asset origin, derived from the main executable's name:
// the scheme (served with the host "localhost") and a host name usable under any scheme.
std::string local_scheme_for(std::string_view main_binary_name);     // "Velnaris" -> "velnaris"
std::string local_host_name_for(std::string_view main_binary_name);  // -> "velnaris.localhost"

// ---- The application handle ------------------------------------------------------------

// A cheap, copyable handle on the running application; valid on every thread.
class App {
public:
    App() = default;
    explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    [[nodiscard]] detail::AppCore& core() const { return *core_; }
    explicit operator bool() const { return static_cast<bool>(core_); }

private:
    std::shared_ptr<detail::AppCore> core_;
};

// ---- Windows ---------------------------------------------------------------------------

struct WindowEvent {
    enum class Kind { CloseRequested, Moved, Resized, Focused, ScaleFactorChanged, ThemeChanged, DragDrop, Destroyed };
    Kind kind = Kind::Moved;
    PhysicalPosition position;  // Moved
    PhysicalSize size;          // Resized
    bool focused = false;       // Focused
    double scale_factor = 1.0;  // ScaleFactorChanged
    Theme theme = Theme::Light; // ThemeChanged

    // CloseRequested: keeps the window open. Must be called before the handler returns.
    void close_request_prevent() const { *close_prevented_ = true; }
    [[nodiscard]] bool close_prevented() const { return *close_prevented_; }

private:
    std::shared_ptr<bool> close_prevented_ = std::make_shared<bool>(false);
};

// Free-standing spelling of the close request's answer.
inline void close_request_prevent(const WindowEvent& event) { event.close_request_prevent(); }

// A window with its web view. Copyable; refers to the window for as long as it lives.
class WebviewWindow {
public:
    WebviewWindow() = default;
    explicit WebviewWindow(std::shared_ptr<detail::WindowSlot> slot) : slot_(std::move(slot)) {}
    [[nodiscard]] const std::string& label() const;
    [[nodiscard]] detail::WindowSlot& slot() const { return *slot_; }
    explicit operator bool() const { return static_cast<bool>(slot_); }

private:
    std::shared_ptr<detail::WindowSlot> slot_;
};

struct WindowFeatures {
    std::optional<PhysicalPosition> position;
    std::optional<LogicalSize> size;
    bool resizable = true;
};

enum class NewWindowResponse { Allow, Deny };
enum class PageLoadEvent { Started, Finished };

struct DownloadEvent {
    struct Requested {
        Url url;
        std::string* destination;  // proposed by the web view; the handler may replace it
    };
    struct Finished {
        Url url;
        std::optional<std::string> path;
        bool success = false;
    };
    std::variant<Requested, Finished> kind;
};

using NavigationHandler = std::function<bool(const Url&)>;
using NewWindowHandler = std::function<NewWindowResponse(Url, WindowFeatures)>;
using DownloadHandler = std::function<bool(const WebviewWindow&, DownloadEvent&)>;
using PageLoadHandler = std::function<void(const WebviewWindow&, const Url&, PageLoadEvent)>;
using WindowEventHandler = std::function<void(const WindowEvent&)>;

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScriptFrames { MainFrameOnly, AllFrames };

struct InitScript {
    std::string source;
    ScriptFrames frames = ScriptFrames::MainFrameOnly;
};

struct WindowConfig {
    std::string label;
    // A path of the embedded files ("index.html") or an absolute URL.
    std::string url;
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_size;
    std::optional<Rgba> background_color;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focused = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    // Title-bar settings that only some platforms honour; kept as data elsewhere.
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    bool hidden_title = false;
    std::optional<LogicalPosition> traffic_light_position;

    std::optional<Rgba> webview_background_color;
    std::vector<InitScript> initialization_scripts;
    // When off, the shell installs no drag-and-drop handling and raises no drop events.
    bool drag_drop_handler = true;

    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    DownloadHandler on_download;
    PageLoadHandler on_page_load;
};

// Creates a window with its web view (main thread only). The label must be free.
Result<WebviewWindow> webview_window_create(const App& app, WindowConfig config);
// The window with this label, or none.
std::optional<WebviewWindow> webview_window_get(const App& app, std::string_view label);
std::vector<WebviewWindow> webview_windows(const App& app);

// Registers a handler for the window's events; the registration is posted to the loop.
bool window_on_event(const WebviewWindow& window, WindowEventHandler handler);

// Requests: true when carried out (main thread) or posted (other threads).
[[nodiscard]] bool window_show(const WebviewWindow& w);
[[nodiscard]] bool window_hide(const WebviewWindow& w);
[[nodiscard]] bool window_set_focus(const WebviewWindow& w);
[[nodiscard]] bool window_unminimize(const WebviewWindow& w);
[[nodiscard]] bool window_minimize(const WebviewWindow& w);
[[nodiscard]] bool window_maximize(const WebviewWindow& w);
[[nodiscard]] bool window_unmaximize(const WebviewWindow& w);
[[nodiscard]] bool window_toggle_maximize(const WebviewWindow& w);
[[nodiscard]] bool window_set_fullscreen(const WebviewWindow& w, bool fullscreen);
[[nodiscard]] bool window_set_decorations(const WebviewWindow& w, bool decorated);
[[nodiscard]] bool window_set_title(const WebviewWindow& w, std::string title);
[[nodiscard]] bool window_set_size(const WebviewWindow& w, LogicalSize size);
[[nodiscard]] bool window_set_physical_size(const WebviewWindow& w, PhysicalSize size);
[[nodiscard]] bool window_set_position(const WebviewWindow& w, PhysicalPosition position);
[[nodiscard]] bool window_center(const WebviewWindow& w);
[[nodiscard]] bool window_set_background_color(const WebviewWindow& w, std::optional<Rgba> color);
[[nodiscard]] bool window_start_dragging(const WebviewWindow& w);
[[nodiscard]] bool window_close(const WebviewWindow& w);  // raises a close request

[[nodiscard]] bool webview_eval_script(const WebviewWindow& w, std::string script);
// The same, with `done` called once when the web view has finished with the script (it ran
// or failed), on the main thread; or, when the window went away before the script could be
// carried out, where the request was let go. Not called when this answers false. Lets a
// caller hold back its next large script until the page has this one.
[[nodiscard]] bool webview_eval_script(const WebviewWindow& w, std::string script, std::function<void()> done);
// Asks the page's engine to collect its garbage now: after a script that handed the page large
// values it has since let go of, an idle page would otherwise keep their memory.
[[nodiscard]] bool webview_collect_garbage(const WebviewWindow& w);
[[nodiscard]] bool webview_print(const WebviewWindow& w);
[[nodiscard]] bool webview_set_zoom(const WebviewWindow& w, double factor);
[[nodiscard]] bool webview_set_background_color(const WebviewWindow& w, std::optional<Rgba> color);

// Queries: from another thread they wait for the main thread's answer.
Result<PhysicalSize> window_outer_size(const WebviewWindow& w);
Result<PhysicalSize> window_inner_size(const WebviewWindow& w);
Result<PhysicalPosition> window_outer_position(const WebviewWindow& w);
Result<PhysicalPosition> window_inner_position(const WebviewWindow& w);
Result<bool> window_is_maximized(const WebviewWindow& w);
Result<bool> window_is_minimized(const WebviewWindow& w);
Result<bool> window_is_visible(const WebviewWindow& w);
Result<bool> window_is_decorated(const WebviewWindow& w);
Result<bool> window_is_fullscreen(const WebviewWindow& w);
Result<bool> window_is_focused(const WebviewWindow& w);
Result<std::string> window_title(const WebviewWindow& w);
Result<Theme> window_theme(const WebviewWindow& w);
Result<double> window_scale_factor(const WebviewWindow& w);
Result<std::optional<Monitor>> window_current_monitor(const WebviewWindow& w);
Result<std::vector<Monitor>> window_available_monitors(const WebviewWindow& w);
Result<std::uintptr_t> window_native_handle(const WebviewWindow& w);
Result<std::string> webview_url(const WebviewWindow& w);

// ---- Run events ------------------------------------------------------------------------

struct RunEvent {
    struct Ready {};
    struct Resumed {};
    struct MainEventsCleared {};
    struct ExitRequested {
        std::optional<int> code;
        // Keeps the application running; no effect on the restart code. Use before returning.
        void prevent_exit() const {
            if (code != RESTART_EXIT_CODE) *prevented_ = true;
        }
        [[nodiscard]] bool prevented() const { return *prevented_; }
        std::shared_ptr<bool> prevented_ = std::make_shared<bool>(false);
    };
    struct Exit {};
    struct Opened {
        std::vector<std::string> urls;
    };
    struct Reopen {
        bool has_visible_windows = false;
    };
    struct Window {
        std::string label;
        WindowEvent event;
    };
    struct Webview {
        std::string label;
    };
    struct Menu {
        std::string id;
    };
    std::variant<Ready, Resumed, MainEventsCleared, ExitRequested, Exit, Opened, Reopen, Window, Webview, Menu> kind;
};

using RunEventHandler = std::function<void(const App&, RunEvent&)>;
using MenuEventHandler = std::function<void(const App&, const std::string& id)>;
using SetupHook = std::function<Result<void>(const App&)>;

// Asks the loop to end the application with `code`, after the current handler returns.
void app_exit(const App& app, int code);
// Exits with RESTART_EXIT_CODE through the normal exit path, then starts the executable
// again. Does not return.
[[noreturn]] void app_restart(const App& app);

// The wall clock of the application (replaceable in tests).
std::chrono::system_clock::time_point app_now(const App& app);

// ---- Managed state ---------------------------------------------------------------------

namespace detail {
bool manage_erased(AppCore& core, std::type_index type, std::string name, std::shared_ptr<void> value);
std::shared_ptr<void> state_erased(AppCore& core, std::type_index type, std::string_view name);
std::string type_name(const std::type_info& info);
}  // namespace detail

// Stores `value` once for its type; false (and a diagnostic) when that type is already there.
template <class T>
bool app_manage(const App& app, T value) {
    return detail::manage_erased(app.core(), typeid(T), detail::type_name(typeid(T)),
                                 std::make_shared<T>(std::move(value)));
}

// The same for state that cannot be moved (locks, atomics): built in place from `args`.
template <class T, class... Args>
bool app_manage_emplace(const App& app, Args&&... args) {
    return detail::manage_erased(app.core(), typeid(T), detail::type_name(typeid(T)),
                                 std::make_shared<T>(std::forward<Args>(args)...));
}

// The value registered for T; stops the process with a diagnostic naming T when absent.
template <class T>
T& app_state(const App& app) {
    return *static_cast<T*>(detail::state_erased(app.core(), typeid(T), detail::type_name(typeid(T))).get());
}

// ---- Task runtime ----------------------------------------------------------------------

// Whether the caller runs on the event loop's thread, which must never wait for the loop.
[[nodiscard]] bool app_on_main_thread(const App& app);

// Runs `task` detached on the runtime's worker threads.
Result<void> app_spawn(const App& app, std::function<void()> task);

namespace detail {
Result<void> spawn_blocking_erased(AppCore& core, std::function<void()> task);
}

// Runs `task` on the pool for blocking work; the future yields its result (or its exception).
template <class F>
auto app_spawn_blocking(const App& app, F task) -> Result<std::future<decltype(task())>> {
    using R = decltype(task());
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(task));
    auto future = packaged->get_future();
    auto started = detail::spawn_blocking_erased(app.core(), [packaged] { (*packaged)(); });
    if (!started) return std::unexpected(started.error());
    return future;
}

// ---- Menus -----------------------------------------------------------------------------

enum class PredefinedItem {
    About, Hide, HideOthers, ShowAll, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll,
    CloseWindow, Minimize, Maximize, Fullscreen,
};

struct AboutMetadata {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> short_version;
    std::optional<std::string> copyright;
    std::vector<std::string> authors;
    std::optional<std::string> comments;
    std::optional<std::string> license;
    std::optional<std::string> website;
    std::optional<std::string> credits;
};

struct Accelerator {
    bool primary = false;  // Ctrl on Linux, Command on macOS ("CmdOrCtrl")
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key;  // "q", "0", "=", "-", "F11", ...
    bool operator==(const Accelerator&) const = default;
    static Result<Accelerator> parse(std::string_view text);  // "CmdOrCtrl+Shift+Q"
};

struct MenuItem {
    enum class Kind { Custom, Predefined, Separator };
    Kind kind = Kind::Separator;
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<Accelerator> accelerator;
    PredefinedItem predefined = PredefinedItem::About;
    std::optional<AboutMetadata> about;
};

struct Submenu {
    std::string label;
    bool enabled = true;
    std::vector<MenuItem> items;
};

struct Menu {
    std::vector<Submenu> submenus;
};

Result<MenuItem> menu_item_custom(const App& app, std::string id, std::string label, bool enabled,
                                  std::optional<std::string_view> accelerator);
Result<MenuItem> menu_item_predefined(const App& app, PredefinedItem kind, std::optional<std::string> label,
                                      std::optional<AboutMetadata> about = std::nullopt);
Result<MenuItem> menu_separator(const App& app);
Result<Submenu> submenu_with_items(const App& app, std::string label, bool enabled, std::vector<MenuItem> items);
Result<Menu> menu_with_items(const App& app, std::vector<Submenu> submenus);
// Replaces the application menu for the whole application.
Result<void> app_set_menu(const App& app, Menu menu);

// ---- Dialogs ---------------------------------------------------------------------------

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
    std::string message;
    std::string title;
    MessageKind kind = MessageKind::Info;
    // Custom button labels: first is the affirmative one. Empty: the single default button.
    std::vector<std::string> buttons;
    std::optional<std::uintptr_t> parent;  // native window handle
};

class MessageDialogBuilder {
public:
    MessageDialogBuilder(App app, std::string message);
    MessageDialogBuilder& title(std::string title);
    MessageDialogBuilder& kind(MessageKind kind);
    MessageDialogBuilder& buttons(std::string first, std::string second);
    MessageDialogBuilder& parent(std::uintptr_t native_handle);
    [[nodiscard]] const MessageDialog& spec() const { return spec_; }
    // Shows the dialog on the main thread; blocks the calling thread until it closes.
    // True when the first (affirmative) button was chosen.
    bool blocking_show();

private:
    App app_;
    MessageDialog spec_;
};

// A message dialog whose title starts as the product name.
MessageDialogBuilder dialog_message(const App& app, std::string message);

// ---- Opener and paths ------------------------------------------------------------------

// Hands a URL or a file to the desktop's default application, and waits until it is handed.
Result<void> opener_open_url(const App& app, const std::string& url);
Result<void> opener_open_path(const App& app, const std::string& path);

// The user's application-data directory joined with the identifier.
Result<std::string> path_app_data_dir(const App& app);
// The configuration directory joined with the identifier.
Result<std::string> path_app_config_dir(const App& app);
// The user's Downloads folder.
Result<std::string> path_download_dir(const App& app);

// The context the application was built from.
const Context& app_context(const App& app);

// ---- Facilities ------------------------------------------------------------------------

class Facility {
public:
    virtual ~Facility() = default;
    // The registered name; also the key of the facility's configuration section.
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Called while the application is built, before the event loop and the toolkit exist, in
    // the order the facilities were added: work that may end the launch belongs here, where
    // it costs the least.
    virtual Result<void> prepare(const App&) { return {}; }
    // Called while the application is built, in the order the facilities were added.
    virtual Result<void> initialize(const App& app, const nlohmann::json* settings) = 0;
    // Scripts that the shell runs in the pages of its web views.
    [[nodiscard]] virtual std::vector<InitScript> page_scripts() const { return {}; }
    // Hooks, on the main thread.
    virtual void on_window_created(const App&, const WebviewWindow&) {}
    virtual void on_window_event(const App&, const WebviewWindow&, const WindowEvent&) {}
    virtual void on_run_event(const App&, const RunEvent&) {}
};

// ---- Builder ---------------------------------------------------------------------------

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // Facilities are initialised in the order added; one added under a present name replaces it.
    Builder& plugin(std::unique_ptr<Facility> facility);
    // Managed state: once per type. A second registration is refused (false) and says so.
    template <class T>
    bool manage(T value) {
        return manage_erased(typeid(T), detail::type_name(typeid(T)), std::make_shared<T>(std::move(value)));
    }
    // The same for state that cannot be moved (locks, atomics): built in place from `args`.
    template <class T, class... Args>
    bool manage_emplace(Args&&... args) {
        return manage_erased(typeid(T), detail::type_name(typeid(T)), std::make_shared<T>(std::forward<Args>(args)...));
    }
    Builder& on_menu_event(MenuEventHandler handler);
    Builder& setup(SetupHook hook);

    // Prepares the facilities in order, creates the event loop on the calling thread (the
    // process's main thread only), installs the default menu, then initialises the
    // facilities in order.
    Result<App> build(Context context, std::unique_ptr<Backend> backend);

private:
    bool manage_erased(std::type_index type, std::string name, std::shared_ptr<void> value);
    struct Pending;
    std::unique_ptr<Pending> pending_;
};

// Runs the event loop; every run event reaches `handler` on the loop's thread. Never returns.
[[noreturn]] void app_run(App app, RunEventHandler handler);

}  // namespace webshell
