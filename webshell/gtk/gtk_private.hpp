// Private to the GTK backend: the native objects behind a window, shared by the backend's
// files (windows, menus, downloads, dialogs, the page bridge).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webshell/backend.hpp"

namespace webshell::gtk {

class GtkBackend;
struct NativeWindow;

// Holds one reference on a GObject, for members and containers where g_autoptr cannot go.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Runs `body` inside a GLib callback: nothing thrown may unwind through GLib's C frames.
template <class F>
void guarded(const char* where, F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "webshell: %s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "webshell: %s: unknown exception\n", where);
    }
}

// What a native window of ours holds. It outlives the GTK objects when the core still holds
// the window: every operation checks `window` first, which is null once the window is gone.
struct NativeWindow {
    GtkBackend* backend = nullptr;
    // Empty for the windows that a page opened (window.open): the core knows nothing of them.
    std::string label;
    bool page_opened = false;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // A page-opened window's view is related to its opener's and WebKit gives it the opener's
    // content manager (whatever one asks for): it runs the same scripts and reaches the same
    // script-message handlers, which are not told which view a message came from.
    WebKitUserContentManager* content_manager = nullptr;
    GtkCssProvider* background_css = nullptr;

    // The handlers as the core wrapped them (empty for page-opened windows).
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    DownloadHandler on_download;
    PageLoadHandler on_page_load;
    bool drag_drop_handler = true;
    // The load under way has failed: its "finished" is no page loaded.
    bool load_failed = false;

    // A target=_blank link is asked about once, at its new-window decision; the `create` that
    // follows for the same URL must not ask the handler a second time.
    std::optional<std::string> approved_new_window;

    // The last button press inside the web view, for moving the window by dragging.
    struct Press {
        guint button = 0;
        gint root_x = 0, root_y = 0;
        guint32 time = 0;
    };
    std::optional<Press> last_press;

    // The minimum size that the window's geometry hints hold it to, in GTK's units.
    gint min_width = 0, min_height = 0;
    // A size asked of a shown window, in GTK's units, until the window system answers: GTK
    // sends the request at its next frame, and the window keeps its old extents until then.
    struct Resize {
        gint width = 0, height = 0;
        gint from_width = 0, from_height = 0;  // the size the window had when it was asked
    };
    std::optional<Resize> requested_size;
    // Centred while a resize was pending: centred again once the window has that size.
    struct Recentre {
        gint width = 0, height = 0;
        int other_sizes = 0;  // sizes the window took meanwhile
    };
    std::optional<Recentre> center_when_sized;

    GdkWindowState state = static_cast<GdkWindowState>(0);
    std::optional<PhysicalPosition> last_position;
    std::optional<PhysicalSize> last_size;
    std::optional<PhysicalSize> last_outer_size;
    int last_scale = 1;
};

class GtkBackend final : public Backend {
public:
    GtkBackend() = default;
    ~GtkBackend() override;

    Result<void> init(BackendEvents& events, const Context& context) override;
    [[nodiscard]] bool on_main_thread() const override;
    bool post(std::function<void()> task) override;

    Result<std::shared_ptr<WindowBackend>> create_window(const WindowConfig& config,
                                                         const std::vector<InitScript>& page_scripts) override;
    Result<void> set_menu(const Menu& menu) override;
    Result<void> set_default_menu(const std::string& product_name) override;

    bool show_message(const MessageDialog& dialog) override;
    Result<void> open(const std::string& url_or_path) override;
    Result<std::string> app_data_dir(const std::string& identifier) override;
    Result<std::string> app_config_dir(const std::string& identifier) override;
    Result<std::string> download_dir() override;
    std::chrono::system_clock::time_point now() override;

    void run() override;
    void exit_process(int code) override;
    [[noreturn]] void park_forever() override;

    // ---- for the backend's own files ----
    [[nodiscard]] BackendEvents& events() const { return *events_; }
    [[nodiscard]] bool exiting() const { return exiting_; }
    [[nodiscard]] GtkApplication* application() const { return app_.get(); }
    // The one web context of the process, made on first use.
    WebKitWebContext* shared_web_context();
    // The window that last had the focus, when it is one of ours.
    NativeWindow* active_window() const;
    // The live window whose native handle is `handle`.
    NativeWindow* window_with_handle(std::uintptr_t handle) const;

    // Signal handlers of a window call these.
    void window_gone(NativeWindow& window);
    // A page asked for a window (window.open) and its handler allowed it.
    WebKitWebView* open_page_window(NativeWindow& opener);
    void download_started(WebKitDownload* download);

private:
    void register_local_scheme();
    void connect_view(NativeWindow& window);
    void connect_window(NativeWindow& window);
    std::shared_ptr<NativeWindow> track(std::shared_ptr<NativeWindow> window);
    [[nodiscard]] std::string start_url(const std::string& url) const;

    BackendEvents* events_ = nullptr;
    const Context* context_ = nullptr;
    GObjectPtr<GtkApplication> app_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::string scheme_;
    std::vector<std::shared_ptr<NativeWindow>> windows_;
    std::vector<std::string> menu_actions_;
    GObjectPtr<GMenu> menubar_;
    bool ready_raised_ = false;
    std::atomic<bool> exiting_{false};  // read by post() on any thread
};

// The native window that holds `widget` (a toplevel or its web view), or null.
NativeWindow* native_window_of(GtkWidget* widget);
NativeWindow* native_window_of_view(WebKitWebView* view);

// Builds a WindowBackend around a native window.
std::shared_ptr<WindowBackend> make_window_backend(std::shared_ptr<NativeWindow> native);

// Wires the shell's page scripts and the page→native message bridge into a new web view of
// a window created by the core.
void attach_bridge(NativeWindow& window, BackendEvents& events, const std::vector<InitScript>& page_scripts);

// Adds a script to a content manager in the page's own script world.
void add_user_script(WebKitUserContentManager* manager, const InitScript& script);

// Converts between the shell's colours and GDK's.
GdkRGBA to_gdk(const Rgba& color);

}  // namespace webshell::gtk
