// Windows with one web view each: their settings, handlers, requests and queries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "webshell/app_handle.hpp"
#include "webshell/error.hpp"
#include "webshell/geometry.hpp"
#include "webshell/url.hpp"

namespace webshell {

struct WindowEvent {
    enum class Kind { CloseRequested, Moved, Resized, Focused, ScaleFactorChanged, ThemeChanged, DragDrop, Destroyed };
    Kind kind = Kind::Moved;
    PhysicalPosition position;   // Moved
    PhysicalSize size;           // Resized
    bool focused = false;        // Focused
    double scale_factor = 1.0;   // ScaleFactorChanged
    Theme theme = Theme::Light;  // ThemeChanged

    // CloseRequested: keeps the window open. Must be called before the handler returns.
    void close_request_prevent() const { *close_prevented_ = true; }
    [[nodiscard]] bool close_prevented() const { return *close_prevented_; }

private:
    std::shared_ptr<bool> close_prevented_ = std::make_shared<bool>(false);
};

// Free-standing spelling of the close request's answer.
inline void close_request_prevent(const WindowEvent& event) {
    event.close_request_prevent();
}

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

}  // namespace webshell
