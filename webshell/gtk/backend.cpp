// The GTK 3 + WebKitGTK backend: the application, the event loop, the local scheme, window
// creation and the desktop services (opener, paths, clock, exit).
#include <glib-unix.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "content_type.hpp"
#include "gtk_private.hpp"
#include "webshell/gtk.hpp"

namespace webshell::gtk {

namespace {

// Runs the application on GTK and WebKitGTK. init registers the application and connects signals,
// run enters the loop, and the first activation tells the core that it is ready. Work from other
// threads enters through post, as an idle source on the main context. Windows, whether created by
// the core or opened by a page, are entered in one list by track and leave it through window_gone,
// which tells the core of the loss and of the last window. They share one web context, made on
// first use, which also serves the application's assets over a local scheme.
std::string take_gerror(GError* error, std::string_view fallback) {
    // Takes over the error and frees it on return; a null error, or one without a message, gives
    // the fallback text.
    g_autoptr(GError) owned = error;
    return owned && owned->message ? owned->message : std::string(fallback);
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what) {
    // The text goes in as an argument, never as the format, so a percent sign in an address is
    // harmless.
    g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", what.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
}

// Borrows the assets from the context given to init, which must therefore outlive the web context.
struct SchemeSite {
    const Assets* assets = nullptr;
};

void serve_local(WebKitURISchemeRequest* request, gpointer data) {
    // WebKit calls this from C code, through which no C++ exception may pass.
    guarded("local scheme", [&] {
        const auto* site = static_cast<SchemeSite*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        // The path is kept in its escaped form so that it is decoded just once, below. Decoding
        // twice would turn %2541 into A instead of %41.
        g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
        if (!parsed) return finish_not_found(request, uri ? uri : "");
        std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
        // Decoding may not produce a NUL: an escaped NUL would cut the path short.
        g_autofree char* decoded = g_uri_unescape_string(g_uri_get_path(parsed), "");
        // Null stands for a bad escape as well as for a forbidden character; both are answered as
        // not found.
        if (!decoded) return finish_not_found(request, uri);
        std::string path = decoded;
        if (host != "localhost" || site->assets == nullptr) return finish_not_found(request, uri);
        while (!path.empty() && path.front() == '/') path.erase(path.begin());

        // Asset names start with exactly one slash: the paths /app.js and //app.js both ask for
        // /app.js, and an empty path asks for /.
        auto bytes = site->assets->get("/" + path);
        if (!bytes) return finish_not_found(request, "/" + path);
        // Moved to the heap so that GBytes can point at the bytes without copying them. The vector
        // is deleted when the last reference to the GBytes goes, which may be after this function
        // returns and WebKit has read the stream.
        auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
        g_autoptr(GBytes) gbytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
        g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(gbytes);
        g_autoptr(WebKitURISchemeResponse) response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, content_type_for_path(path));
        // Also as a header, so that the page's fetch() sees the type.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", content_type_for_path(path));
        // The response takes over the headers, so they are not freed here.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
    });
}

// The process's main thread is the one whose thread id is the process id.
bool is_process_main_thread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

// Gives a task an address that fits the single data pointer of a GLib callback.
struct PostedTask {
    std::function<void()> task;
};

}  // namespace

// ---- Application --------------------------------------------------------------------------

GtkBackend::~GtkBackend() {
    // The settings object belongs to GTK and outlives this backend, so the theme handlers, which
    // carry this pointer, are removed by hand. Without an application there was no successful init
    // and nothing to disconnect.
    if (GtkSettings* settings = app_ ? gtk_settings_get_default() : nullptr)
        g_signal_handlers_disconnect_by_data(settings, this);
    // In this order, before the windows are let go.
    menubar_.reset();
    app_.reset();
    web_context_.reset();
}

bool GtkBackend::on_main_thread() const {
    return is_process_main_thread();
}

Result<void> GtkBackend::init(BackendEvents& events, const Context& context) {
    if (!is_process_main_thread()) return fail("the event loop must be created on the main thread");
    if (app_) return fail("the event loop already exists");
    // Reports failure where gtk_init would end the process, so the caller can say what went wrong.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return fail(std::string("cannot open display") + (display && *display ? std::string(" ") + display : ""));
    }
    // Both are borrowed, not owned: the signal handlers and the local scheme go on using them, so
    // they must outlive the backend's work.
    events_ = &events;
    context_ = &context;
    scheme_ = local_scheme_for(context.config.main_binary_name);

    const std::string& id = context.config.identifier;
    // GTK accepts either a valid application id or none, so an identifier of the wrong form is
    // passed as null. Being non-unique, a second launch runs on its own instead of waking the
    // first.
    app_.reset(
        gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr, G_APPLICATION_NON_UNIQUE));
    g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                         guarded("activate", [&] {
                             auto* backend = static_cast<GtkBackend*>(self);
                             // Activation may be signalled more than once; the core is told that
                             // it is ready only the first time.
                             if (backend->ready_raised_) return;
                             backend->ready_raised_ = true;
                             backend->events_->ready();
                         });
                     }),
                     this);

    // Registered now, so that the menu bar and windows can be set up before the loop runs.
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &error)) {
        // Clearing the application lets init be tried again and makes the other methods see that
        // there is no event loop.
        app_.reset();
        return fail(take_gerror(error, "cannot register the application"));
    }

    // The pixel data must cover the stated size before it is read: a 32 by 32 icon needs 4096
    // bytes, with rows of 128. An icon that falls short is skipped without an error.
    if (const auto& icon = context.default_window_icon;
        icon && icon->width > 0 && icon->height > 0 &&
        icon->rgba.size() >= static_cast<std::size_t>(icon->width) * icon->height * 4) {
        // The pixels are copied, so the icon does not depend on the context's buffer.
        g_autoptr(GBytes) pixels = g_bytes_new(icon->rgba.data(), static_cast<gsize>(icon->width) * icon->height * 4);
        g_autoptr(GdkPixbuf) pixbuf =
            gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                      static_cast<int>(icon->height), static_cast<int>(icon->width) * 4);
        gtk_window_set_default_icon(pixbuf);
    }

    // A polite end (kill, log-out, Ctrl+C in a terminal) takes the exit path, so that what
    // is written at exit gets written. GLib turns the signal into a loop event: nothing runs
    // inside the handler itself.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            +[](gpointer self) -> gboolean {
                guarded("termination signal",
                        [&] { static_cast<GtkBackend*>(self)->events_->termination_requested(); });
                // The source stays in place, so a second signal is heard as well.
                return G_SOURCE_CONTINUE;
            },
            this);
    }

    // A change of the desktop's appearance reaches every window of the core.
    auto on_theme = +[](GObject*, GParamSpec*, gpointer self) {
        guarded("theme", [&] {
            auto* backend = static_cast<GtkBackend*>(self);
            const auto windows = backend->windows_;  // a handler may open or close windows
            for (const auto& w : windows) {
                // Windows opened by a page have no label, and the core knows windows by label, so
                // they are passed over.
                if (w->label.empty() || !w->window) continue;
                auto theme = make_window_backend(w)->theme();
                WindowEvent event;
                event.kind = WindowEvent::Kind::ThemeChanged;
                // A theme that cannot be read is reported as light.
                event.theme = theme.value_or(Theme::Light);
                backend->events_->window_event(w->label, event);
            }
        });
    };
    for (const char* setting : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"})
        g_signal_connect(gtk_settings_get_default(), setting, G_CALLBACK(on_theme), this);
    return {};
}

// Made with the first window rather than at start-up: a web context costs memory and time
// that a launch which never opens a window should not pay.
WebKitWebContext* GtkBackend::shared_web_context() {
    if (web_context_) return web_context_.get();
    web_context_.reset(webkit_web_context_new());
    // The web extension sits in the application bundle beside the executable.
    std::error_code failed;
    // If the link cannot be read, no extension directory is set and the context is used without
    // it.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (!failed) {
        const auto extensions = executable.parent_path() / WEBSHELL_WEB_EXTENSIONS_DIR;
        webkit_web_context_set_web_extensions_directory(web_context_.get(), extensions.c_str());
    }
    // Downloads are announced by the context, not by a view, so this one handler serves every
    // window.
    g_signal_connect(web_context_.get(), "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer self) {
                         guarded("download-started", [&] { static_cast<GtkBackend*>(self)->download_started(d); });
                     }),
                     this);
    // Done before the context is handed out, so that the first page can already load from the
    // local scheme.
    register_local_scheme();
    return web_context_.get();
}

void GtkBackend::register_local_scheme() {
    // The web context owns this object and deletes it through the function passed along with it.
    auto* site = new SchemeSite{context_->assets.get()};
    webkit_web_context_register_uri_scheme(web_context_.get(), scheme_.c_str(), serve_local, site,
                                           [](gpointer p) { delete static_cast<SchemeSite*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    // Pages from the local scheme then count as a secure origin, which some web features require,
    // and may take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
}

// Callable from any thread. False means that the task will not run, either because it is empty,
// the process is exiting or the source could not be attached.
bool GtkBackend::post(std::function<void()> task) {
    if (!task || exiting_) return false;
    // An idle source always queues: g_main_context_invoke would run the task at once on a
    // worker thread whenever the main thread is not inside the loop at that moment.
    g_autoptr(GSource) source = g_idle_source_new();
    // Raised from the low priority that idle sources start with; otherwise a steady flow of events
    // and redraws could hold posted tasks back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The task is deleted with its source, even if it never ran. Whatever it holds is let go then,
    // which is how a script's completion in the core still gets called when its request is
    // dropped.
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            guarded("posted task", [&] { static_cast<PostedTask*>(data)->task(); });
            return G_SOURCE_REMOVE;
        },
        new PostedTask{std::move(task)}, [](gpointer data) { delete static_cast<PostedTask*>(data); });
    // Attaching gives the main context its own reference, so the one held here can be released on
    // return.
    return g_source_attach(source, g_main_context_default()) != 0;
}

void GtkBackend::run() {
    if (!app_) {
        std::fprintf(stderr, "webshell: the event loop was never created\n");
        std::exit(1);
    }
    // The core decides when the application ends, not the count of GTK windows.
    g_application_hold(G_APPLICATION(app_.get()));
    // Activation happens inside this call, so the core's ready event comes from here.
    const int status = g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
    std::fflush(nullptr);
    // The process ends here: run never returns to its caller.
    std::exit(status);
}

void GtkBackend::exit_process(int code) {
    // Set before any window is destroyed, so that window_gone raises no events and post takes no
    // new work on the way out.
    exiting_ = true;
    // A copy, because window_gone removes entries from the list while the windows go.
    auto windows = windows_;
    for (const auto& w : windows)
        if (w->window) gtk_widget_destroy(w->window);
    std::fflush(nullptr);
    std::exit(code);
}

void GtkBackend::park_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// ---- Windows ------------------------------------------------------------------------------

std::string GtkBackend::start_url(const std::string& url) const {
    // An address with a scheme is used as it is; anything else is a path in the assets. Both
    // index.html and /index.html become the scheme followed by ://localhost/index.html, the one
    // host that serve_local answers.
    if (g_uri_peek_scheme(url.c_str()) != nullptr) return url;
    std::string_view path = url;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return scheme_ + "://localhost/" + std::string(path);
}

// Both widgets get a plain pointer back to the record, which native_window_of reads. The list
// holds the record by shared pointer before any signal is connected, so a handler never meets one
// that is already freed.
std::shared_ptr<NativeWindow> GtkBackend::track(std::shared_ptr<NativeWindow> window) {
    g_object_set_data(G_OBJECT(window->window), "webshell-window", window.get());
    g_object_set_data(G_OBJECT(window->view), "webshell-window", window.get());
    windows_.push_back(window);
    connect_window(*window);
    connect_view(*window);
    return window;
}

Result<std::shared_ptr<WindowBackend>> GtkBackend::create_window(const WindowConfig& config,
                                                                 const std::vector<InitScript>& page_scripts) {
    if (!app_ || !events_) return fail("the event loop does not exist");
    // A widget of an application window needs a registered application; init registers it, so
    // windows can be made before run is entered.
    if (!g_application_get_is_registered(G_APPLICATION(app_.get())))
        return fail("windows can only be created once the event loop runs");

    auto native = std::make_shared<NativeWindow>();
    native->backend = this;
    native->label = config.label;
    // The handlers are copied into the record and called from there, so the config need not
    // outlive this call. They are already the wrapped ones that the core prepared.
    native->on_navigation = config.on_navigation;
    native->on_new_window = config.on_new_window;
    native->on_download = config.on_download;
    native->on_page_load = config.on_page_load;
    native->drag_drop_handler = config.drag_drop_handler;

    native->content_manager = webkit_user_content_manager_new();
    // Context and content manager are given at construction, as a view's context cannot be changed
    // later.
    native->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared_web_context(),
                                                "user-content-manager", native->content_manager, nullptr));
    native->window = gtk_application_window_new(app_.get());
    GtkWindow* window = GTK_WINDOW(native->window);

    gtk_window_set_title(window, config.title.c_str());
    // Sizes are rounded, not cut off: 799.6 becomes 800.
    gtk_window_set_default_size(window, static_cast<gint>(std::lround(config.inner_size.width)),
                                static_cast<gint>(std::lround(config.inner_size.height)));
    if (config.min_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<gint>(std::lround(config.min_size->width));
        hints.min_height = static_cast<gint>(std::lround(config.min_size->height));
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        native->min_width = hints.min_width;
        native->min_height = hints.min_height;
    }
    gtk_window_set_resizable(window, config.resizable);
    // A window that cannot be resized takes its size request, not its default size.
    if (!config.resizable)
        gtk_widget_set_size_request(native->window, static_cast<gint>(std::lround(config.inner_size.width)),
                                    static_cast<gint>(std::lround(config.inner_size.height)));
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(native->view));
    gtk_widget_show(GTK_WIDGET(native->view));
    // From here on the list owns the record, and signals of the window and the view can arrive.
    track(native);

    auto backend = make_window_backend(native);
    (void)backend->set_background_color(config.background_color);
    (void)backend->set_webview_background_color(config.webview_background_color);

    // The bridge and the page scripts go in before the program's own scripts, and all of them
    // before the first load below, so that the first page already gets them.
    attach_bridge(*native, *events_, page_scripts);
    for (const auto& script : config.initialization_scripts) add_user_script(native->content_manager, script);

    // Realised now, so that a window created hidden still has a native handle and a monitor.
    gtk_widget_realize(native->window);
    if (config.visible) {
        // Has to be set before the window is shown, since it governs what happens when it is
        // mapped.
        gtk_window_set_focus_on_map(window, config.focused);
        gtk_widget_show(native->window);
        if (config.focused) gtk_window_present(window);
    }
    // Loading comes last, when handlers, bridge and scripts are in place. The result says that the
    // window exists, not that the page has loaded.
    webkit_web_view_load_uri(native->view, start_url(config.url).c_str());
    return backend;
}

WebKitWebView* GtkBackend::open_page_window(NativeWindow& opener) {
    auto native = std::make_shared<NativeWindow>();
    native->backend = this;
    // Marks the content manager as borrowed from the opener, which window_gone must not release.
    // The label stays empty, so the core gets no window events for this window.
    native->page_opened = true;
    // Related to its opener, as window.open needs. WebKit then runs the opener's content
    // manager in it whatever one asks for, so the bridge tells its messages apart by sender.
    native->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener.view));
    native->content_manager = webkit_web_view_get_user_content_manager(native->view);
    native->window = gtk_application_window_new(app_.get());
    // Placed and sized from the page's request once the view is ready to be shown.
    gtk_window_set_default_size(GTK_WINDOW(native->window), 800, 600);
    gtk_container_add(GTK_CONTAINER(native->window), GTK_WIDGET(native->view));
    gtk_widget_show(GTK_WIDGET(native->view));
    track(native);
    return native->view;
}

// Cuts the record loose from its widgets and then tells the core. A second call for the same
// window finds no entry and does nothing.
void GtkBackend::window_gone(NativeWindow& window) {
    auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w.get() == &window; });
    if (it == windows_.end()) return;
    // The list may hold the last reference; without this one, the erase would free the record
    // while it is still being used.
    std::shared_ptr<NativeWindow> keep = *it;
    windows_.erase(it);
    for (GObject* object : {G_OBJECT(window.view), G_OBJECT(window.window)}) {
        if (!object) continue;
        // Removes every handler that carries this record, so that a late signal cannot reach it,
        // and the next line clears the pointer that native_window_of would return.
        g_signal_handlers_disconnect_by_data(object, &window);
        g_object_set_data(object, "webshell-window", nullptr);
    }
    window.window = nullptr;
    window.view = nullptr;
    if (window.background_css) {
        g_object_unref(window.background_css);
        window.background_css = nullptr;
    }
    // A window made by create_window owns its content manager; a page-opened one only borrowed the
    // pointer from its view.
    if (window.content_manager && !window.page_opened) g_object_unref(window.content_manager);
    window.content_manager = nullptr;
    if (exiting_) return;

    if (!window.label.empty()) {
        WindowEvent event;
        event.kind = WindowEvent::Kind::Destroyed;
        events_->window_event(window.label, event);
    }
    // Looked at after the event has been delivered, because a handler may have opened a new window
    // in the meantime. Page-opened windows count too: while one is open, this is not the last.
    if (windows_.empty() && !exiting_) events_->last_window_closed();
}

// Null when there is no application, no active window, or an active one that this backend does not
// track.
NativeWindow* GtkBackend::active_window() const {
    if (!app_) return nullptr;
    GtkWindow* active = gtk_application_get_active_window(app_.get());
    return active ? native_window_of(GTK_WIDGET(active)) : nullptr;
}

// Searches all tracked windows for the handle; windows already without a widget are skipped, and
// an unknown handle gives null.
NativeWindow* GtkBackend::window_with_handle(std::uintptr_t handle) const {
    for (const auto& w : windows_) {
        if (!w->window) continue;
        auto native = make_window_backend(w)->native_handle();
        if (native && *native == handle) return w.get();
    }
    return nullptr;
}

// Null for a widget that track never marked or that window_gone has cleared. The pointer is
// borrowed, as the window list owns the record.
NativeWindow* native_window_of(GtkWidget* widget) {
    return widget ? static_cast<NativeWindow*>(g_object_get_data(G_OBJECT(widget), "webshell-window")) : nullptr;
}

NativeWindow* native_window_of_view(WebKitWebView* view) {
    return native_window_of(GTK_WIDGET(view));
}

GdkRGBA to_gdk(const Rgba& color) {
    // Channels go from 0 to 255 over to 0.0 to 1.0: 255 becomes 1.0 and 51 becomes 0.2.
    return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
}

// ---- Desktop services ---------------------------------------------------------------------

Result<void> GtkBackend::open(const std::string& url_or_path) {
    std::string uri;
    if (g_uri_peek_scheme(url_or_path.c_str()) != nullptr) {
        uri = url_or_path;
    } else {
        // A plain path becomes a file URI, which also escapes characters such as spaces, because
        // the launcher takes only URIs.
        g_autoptr(GFile) file = g_file_new_for_path(url_or_path.c_str());
        g_autofree char* text = g_file_get_uri(file);
        uri = text ? text : "";
    }
    GError* error = nullptr;
    // Success means that the desktop accepted the launch, not that the other program has shown
    // anything.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return fail(take_gerror(error, "cannot open " + url_or_path));
    return {};
}

// Only joins the path; the directory is not created, nor is it for app_config_dir.
Result<std::string> GtkBackend::app_data_dir(const std::string& identifier) {
    return std::string(g_get_user_data_dir()) + "/" + identifier;
}

Result<std::string> GtkBackend::app_config_dir(const std::string& identifier) {
    return std::string(g_get_user_config_dir()) + "/" + identifier;
}

Result<std::string> GtkBackend::download_dir() {
    std::string home;
    // HOME comes first; if it is unset or empty, the user database is asked instead.
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // The system may name no limit by returning -1, in which case 16384 bytes are used. The
        // entry's strings live in this buffer, so the home directory is copied out before it goes.
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
            *found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty()) return fail("the home directory cannot be determined");
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // Trailing slashes are already gone, so /home/u/ gives /home/u/Downloads. A home of / would
    // give a double slash and is treated as empty, which makes /Downloads.
    return (home == "/" ? std::string() : home) + "/Downloads";
}

std::chrono::system_clock::time_point GtkBackend::now() {
    return std::chrono::system_clock::now();
}

}  // namespace webshell::gtk

// The module's one entry, looked up by name when the program loads it.
extern "C" __attribute__((visibility("default"))) webshell::Backend* webshell_gtk_backend_new() {
    // Nothing here keeps the pointer, so the backend belongs to the caller. C linkage leaves the
    // name unmangled, as a lookup by name requires.
    return new webshell::gtk::GtkBackend();
}
