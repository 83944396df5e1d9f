// A native window with its web view: the signals it raises and the operations on it.
#include <gdk/gdkx.h>

#include <cmath>
#include <cstring>

#include "gtk_private.hpp"
#include "web_extension.hpp"

namespace webshell::gtk {

namespace {

// The factor from GTK's units to physical pixels. It is at least 1, also for a window that is
// gone, so callers can divide by it.
int scale_of(const NativeWindow& w) {
    return w.window ? std::max(1, gtk_widget_get_scale_factor(w.window)) : 1;
}

// The corner of the window with its frame, in physical pixels: a frame at (100, 50) with scale 2
// gives (200, 100). `w.window` must not be null.
PhysicalPosition outer_position_of(const NativeWindow& w) {
    const int scale = scale_of(w);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (gdk && gtk_widget_get_mapped(w.window)) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return {frame.x * scale, frame.y * scale};
    }
    // A hidden window keeps the place it had when it was last shown.
    if (w.last_position) return *w.last_position;
    // Never shown and never placed by set_position: GTK's own idea of the position is all there
    // is.
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
    return {x * scale, y * scale};
}

PhysicalSize outer_size_of(const NativeWindow& w);

// Converts a size from GTK's units to physical pixels: 800 × 600 at scale 2 is 1600 × 1200. A
// negative value is raised to 0 first, since it would wrap to a huge number in the unsigned
// result.
PhysicalSize physical(const NativeWindow& w, gint width, gint height) {
    const int scale = scale_of(w);
    return {static_cast<std::uint32_t>(std::max(0, width * scale)),
            static_cast<std::uint32_t>(std::max(0, height * scale))};
}

// What a shown window's size will be once its last request is carried out: the queries that
// follow a resize see the new size, as they would on a platform that resizes at once.
PhysicalSize inner_size_of(const NativeWindow& w) {
    // A pending request counts just while the window is mapped; for a hidden window the size that
    // GTK holds is used.
    if (w.requested_size && gtk_widget_get_mapped(w.window))
        return physical(w, w.requested_size->width, w.requested_size->height);
    gint width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    return physical(w, width, height);
}

// The size with the frame, in physical pixels. A window that is not on screen has no frame to
// measure, so it answers with the last size seen while it was shown, or else with its content
// size.
PhysicalSize outer_size_of(const NativeWindow& w) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (!gdk || !gtk_widget_get_mapped(w.window)) return w.last_outer_size ? *w.last_outer_size : inner_size_of(w);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    if (w.requested_size) {
        // The content takes the asked size in the frame that the window manager drew around
        // it, when it has drawn one yet.
        gint x = 0, y = 0;
        // The content's corner is compared with the frame's corner. When both coincide no frame
        // has been drawn around the content, and the extents add nothing to the asked size.
        gdk_window_get_origin(gdk, &x, &y);
        const bool framed = x != frame.x || y != frame.y;
        // The border is what the present frame has beyond the present content. With content of 800
        // × 600 in a frame of 810 × 640, a request for 1000 × 700 gives 1010 × 740.
        frame.width = w.requested_size->width + (framed ? frame.width - gdk_window_get_width(gdk) : 0);
        frame.height = w.requested_size->height + (framed ? frame.height - gdk_window_get_height(gdk) : 0);
    }
    return physical(w, frame.width, frame.height);
}

// Places the window in the middle of its monitor's work area, the part that panels leave free. It
// fails when the display has no monitor. `w.window` must not be null.
Result<void> center_on_monitor(NativeWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    // Before the window is realized it is on no monitor yet, so the primary one is taken. A
    // display may have no primary monitor, in which case the first one serves.
    GdkMonitor* monitor =
        gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return fail("the window is on no monitor");
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    // The size that the window will have, a resize asked just before included.
    const PhysicalSize outer = outer_size_of(w);
    const int scale = scale_of(w);
    // Back to GTK's units, which gtk_window_move and the work area use.
    const gint width = static_cast<gint>(outer.width) / scale, height = static_cast<gint>(outer.height) / scale;
    // With a work area of 1920 × 1050 at (0, 30) and a window of 800 × 600, this gives x = 0 +
    // 1120 / 2 = 560 and y = 30 + 450 / 2 = 255.
    gtk_window_move(GTK_WINDOW(w.window), work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
    // A window manager places a window that it has not framed yet by its old size, and its
    // frame is unknown until then: the window is centred again once it has its new size.
    w.center_when_sized.reset();
    if (gtk_widget_get_mapped(w.window) && w.requested_size)
        w.center_when_sized = NativeWindow::Recentre{w.requested_size->width, w.requested_size->height};
    return {};
}

// Called by on_configure for each new size, in GTK's units. It centres again when the size that
// center_on_monitor waited for has arrived.
void recentre_when_sized(NativeWindow& w, gint width, gint height) {
    if (!w.center_when_sized) return;
    auto& recentre = *w.center_when_sized;
    if (width == recentre.width && height == recentre.height) {
        // Cleared before the call, because center_on_monitor sets this member afresh. `recentre`
        // refers into it and must not be used after this point.
        w.center_when_sized.reset();
        (void)center_on_monitor(w);
    } else if (++recentre.other_sizes > 2) {
        // Two other sizes on the way are tolerated, such as steps of the window manager; the third
        // ends the wait.
        w.center_when_sized.reset();  // the window manager keeps another size: leave it be
    }
}

// The window system has answered a resize when the window's size changed: to the asked size,
// or to the one the window manager chose instead.
void settle_requested_size(NativeWindow& w) {
    // While the window still has the size it had when asked, the request stays pending. From 800 ×
    // 600 with 1000 × 700 asked, an event at 800 × 600 changes nothing, while 1000 × 700, or 960 ×
    // 700 chosen by the window manager, ends the wait.
    if (!w.requested_size) return;
    gint width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    const auto& asked = *w.requested_size;
    if ((width == asked.width && height == asked.height) || width != asked.from_width || height != asked.from_height)
        w.requested_size.reset();
}

// The one path by which the handlers here report to the core. A page-opened window has no label
// and so reports nothing, and nothing is sent once the process is exiting.
void raise(NativeWindow& w, const WindowEvent& event) {
    if (w.label.empty() || !w.backend || w.backend->exiting()) return;
    w.backend->events().window_event(w.label, event);
}

// A null text and one that does not parse give the same empty result, so callers have one case to
// handle.
std::optional<Url> parse_url(const char* text) {
    if (!text) return std::nullopt;
    auto url = Url::parse(text);
    if (!url) return std::nullopt;
    return std::move(*url);
}

// Tells whether the server asked for the response to be saved rather than shown. A response
// without HTTP headers, or without this header, is no attachment.
bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers) return false;
    const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
    if (!disposition) return false;
    std::string_view text = disposition;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The first ten characters are compared without regard to case, and then the word must end:
    // "Attachment; filename=a.pdf" matches, "attachments" and "inline" do not. The length is
    // tested first, so neither the comparison nor text[10] reads past the end.
    return text.size() >= 10 && g_ascii_strncasecmp(text.data(), "attachment", 10) == 0 &&
           (text.size() == 10 || text[10] == ';' || text[10] == ' ' || text[10] == '\t');
}

// Returning TRUE tells WebKit that the decision has been made here, so `handled` is set just where
// use, ignore or download was called. FALSE leaves the decision to WebKit's default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    gboolean handled = FALSE;
    guarded("decide-policy", [&] {
        auto& w = *static_cast<NativeWindow*>(data);
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                auto* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                if (!w.on_navigation) return;
                const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                // A request without a URI is put to the handler as an empty string.
                if (navigation_allowed(w.on_navigation, uri ? uri : ""))
                    webkit_policy_decision_use(decision);
                else
                    webkit_policy_decision_ignore(decision);
                handled = TRUE;
                return;
            }
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
                auto* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                auto url = parse_url(uri);
                if (!url || !w.on_new_window) return;
                // The handler gets empty features, because a policy decision does not carry the
                // geometry that the page asked for.
                if (w.on_new_window(*url, WindowFeatures{}) == NewWindowResponse::Allow) {
                    // Stored before the decision is used, because using it is what leads to the
                    // `create` signal, where on_create compares this text.
                    w.approved_new_window = uri;
                    webkit_policy_decision_use(decision);
                } else {
                    webkit_policy_decision_ignore(decision);
                }
                handled = TRUE;
                return;
            }
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
                auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
                // A type that WebKit cannot display, or an attachment, is turned into a download.
                // Any other response falls through with FALSE and is loaded as usual.
                if (!webkit_response_policy_decision_is_mime_type_supported(response_decision) ||
                    is_attachment(response)) {
                    webkit_policy_decision_download(decision);
                    handled = TRUE;
                }
                return;
            }
            default:
                return;
        }
    });
    return handled;
}

// Answers a page that wants a new window. The returned view is the one WebKit loads the page into;
// null means that no window opens.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    GtkWidget* created = nullptr;
    guarded("create", [&] {
        auto& w = *static_cast<NativeWindow*>(data);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        bool allowed = false;
        // The approval holds for the very same URI. Without a matching one, the handler is asked
        // here.
        if (w.approved_new_window && uri && *w.approved_new_window == uri) {
            allowed = true;
        } else if (auto url = parse_url(uri); url && w.on_new_window) {
            // The requested geometry is only known once the new view exists; it places the
            // window when the page is ready to show it.
            allowed = w.on_new_window(*url, WindowFeatures{}) == NewWindowResponse::Allow;
        }
        // Used up by one `create`, whether it matched or not, so a later request for the same URL
        // is put to the handler again.
        w.approved_new_window.reset();
        if (allowed) created = GTK_WIDGET(w.backend->open_page_window(w));
    });
    return created;
}

// Reports the start and the end of a page load to the core's handler. The stages between them,
// redirected and committed, are passed over.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    guarded("load-changed", [&] {
        auto& w = *static_cast<NativeWindow*>(data);
        // A new load begins with a clear flag, or the failure of an earlier one would suppress its
        // "finished".
        if (event == WEBKIT_LOAD_STARTED) w.load_failed = false;
        // WebKit reports a failed load as finished too; a failed page was never loaded.
        if (event == WEBKIT_LOAD_FINISHED && w.load_failed) return;
        if (!w.on_page_load || (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED)) return;
        auto url = parse_url(webkit_web_view_get_uri(view));
        if (!url) return;
        w.on_page_load(WebviewWindow{}, *url,
                       event == WEBKIT_LOAD_STARTED ? PageLoadEvent::Started : PageLoadEvent::Finished);
    });
}

// A failed load leaves the view on the page it had, as a web view on the Mac does: no error
// page of WebKit's own takes its place, and that page's scripts (a reload) still work.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    // WebKit emits this signal before the "finished" of the same load, so on_load_changed finds
    // the flag set in time.
    guarded("load-failed", [&] { static_cast<NativeWindow*>(data)->load_failed = true; });
    return TRUE;
}

// Records the press for start_dragging and returns FALSE, so the page receives the click as well.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    guarded("button-press", [&] {
        auto& w = *static_cast<NativeWindow*>(data);
        // For a double or triple click GDK sends extra events of other types beside the plain
        // presses; these are passed over.
        if (event->type != GDK_BUTTON_PRESS) return;
        w.last_press = NativeWindow::Press{event->button, static_cast<gint>(event->x_root),
                                           static_cast<gint>(event->y_root), event->time};
    });
    return FALSE;
}

// TRUE keeps GTK from destroying the window itself. A window of the core stays until destroy() is
// called on it, while a page-opened one gets FALSE and is destroyed by GTK at once.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    gboolean keep = FALSE;
    guarded("delete-event", [&] {
        auto& w = *static_cast<NativeWindow*>(data);
        if (w.label.empty()) return;  // a page's window closes as any other
        keep = TRUE;                  // the core destroys it when nobody prevented the close
        WindowEvent event;
        event.kind = WindowEvent::Kind::CloseRequested;
        raise(w, event);
    });
    return keep;
}

// Follows the window's moves and resizes. The event also comes when nothing relevant has changed,
// so position and size are compared with the last known ones before the core is told. FALSE lets
// GTK carry on with its own handling.
gboolean on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer data) {
    guarded("configure-event", [&] {
        auto& w = *static_cast<NativeWindow*>(data);
        // Must come first: while a request is pending, the size queries below answer with the
        // asked size instead of the real one.
        settle_requested_size(w);
        const int scale = scale_of(w);
        PhysicalPosition position = outer_position_of(w);
        PhysicalSize size{static_cast<std::uint32_t>(std::max(0, configure->width * scale)),
                          static_cast<std::uint32_t>(std::max(0, configure->height * scale))};
        // The optional is empty at first and then differs from any value, so the first event
        // raises Moved; the size below works the same way.
        if (w.last_position != position) {
            w.last_position = position;
            WindowEvent event;
            event.kind = WindowEvent::Kind::Moved;
            event.position = position;
            raise(w, event);
        }
        // Kept for the time when the window is hidden and outer_size_of has no frame to measure.
        if (gtk_widget_get_mapped(w.window)) w.last_outer_size = outer_size_of(w);
        if (w.last_size != size) {
            w.last_size = size;
            // Given in GTK's units, like the size stored in the Recentre, and not in the physical
            // pixels of `size`.
            recentre_when_sized(w, configure->width, configure->height);
            WindowEvent event;
            event.kind = WindowEvent::Kind::Resized;
            event.size = size;
            raise(w, event);
        }
    });
    return FALSE;
}

// Connected to both focus-in and focus-out; the event's `in` field tells them apart.
gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    guarded("focus", [&] {
        WindowEvent event;
        event.kind = WindowEvent::Kind::Focused;
        event.focused = focus->in != 0;
        raise(*static_cast<NativeWindow*>(data), event);
    });
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* state, gpointer data) {
    // Kept for has_state, which falls back on it when the window has no GDK window.
    guarded("window-state-event", [&] { static_cast<NativeWindow*>(data)->state = state->new_window_state; });
    return FALSE;
}

void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
    guarded("scale-factor", [&] {
        auto& w = *static_cast<NativeWindow*>(data);
        const int scale = scale_of(w);
        // The property may be notified without a new value, and then the core hears nothing.
        if (scale == w.last_scale) return;
        w.last_scale = scale;
        WindowEvent event;
        event.kind = WindowEvent::Kind::ScaleFactorChanged;
        event.scale_factor = scale;
        raise(w, event);
    });
}

// Runs whichever way the window ends: by the core's destroy(), by its page closing it, or by GTK
// after a delete-event that was let through.
void on_destroy(GtkWidget*, gpointer data) {
    guarded("destroy", [&] {
        auto& w = *static_cast<NativeWindow*>(data);
        w.backend->window_gone(w);
    });
}

// A page-opened window is sized and placed first and shown last, so that it does not appear
// elsewhere and then jump.
void on_page_ready(WebKitWebView* view, gpointer data) {
    guarded("ready-to-show", [&] {
        auto& w = *static_cast<NativeWindow*>(data);
        if (!w.window) return;
        GdkRectangle geometry{};
        WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
        webkit_window_properties_get_geometry(properties, &geometry);
        // 100 × 100 is what WebKit reports when the page asked for no geometry.
        if (!(geometry.width == 100 && geometry.height == 100) && geometry.width > 0 && geometry.height > 0) {
            // The page asked for its own viewport's size; the menu bar comes on top of it.
            gint menu_bar = 0;
            gtk_widget_realize(w.window);  // the menu bar is made with the native window
            // The variant that visits internal children is needed, because GtkApplicationWindow
            // adds its menu bar as one. With no menu bar found, the height stays 0.
            gtk_container_forall(
                GTK_CONTAINER(w.window),
                [](GtkWidget* child, gpointer height) {
                    if (GTK_IS_MENU_BAR(child))
                        gtk_widget_get_preferred_height(child, nullptr, static_cast<gint*>(height));
                },
                &menu_bar);
            // A page that asks for 400 × 300 under a menu bar 25 high gets a window of 400 × 325,
            // which leaves the page its full 300.
            gtk_window_resize(GTK_WINDOW(w.window), geometry.width, geometry.height + menu_bar);
            gtk_window_move(GTK_WINDOW(w.window), geometry.x, geometry.y);
        }
        gtk_window_set_resizable(GTK_WINDOW(w.window), webkit_window_properties_get_resizable(properties));
        gtk_widget_show(w.window);
        gtk_window_present(GTK_WINDOW(w.window));
    });
}

// The page closed itself by script. Destroying the window emits "destroy", so on_destroy does the
// rest.
void on_page_close(WebKitWebView*, gpointer data) {
    guarded("close", [&] {
        auto& w = *static_cast<NativeWindow*>(data);
        if (w.window) gtk_widget_destroy(w.window);
    });
}

// A page's own window is titled by its page, as a browser's would be.
void on_page_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    guarded("title", [&] {
        auto& w = *static_cast<NativeWindow*>(data);
        const char* title = webkit_web_view_get_title(view);
        if (w.window) gtk_window_set_title(GTK_WINDOW(w.window), title ? title : "");
    });
}

// Works out light or dark from GTK's settings and the theme's name; without settings, as when
// there is no display, the answer is light.
Theme desktop_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return Theme::Light;
    gboolean prefer_dark = FALSE;
    g_autofree gchar* name = nullptr;
    // g_object_get hands over a copy of the name, which g_autofree releases.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    std::string theme = name ? name : "";
    // GTK_THEME overrides the setting's theme without changing it.
    if (const char* forced = g_getenv("GTK_THEME"); forced && *forced) theme = forced;
    for (auto& c : theme) c = static_cast<char>(g_ascii_tolower(c));
    // Two spellings mean dark, compared in lower case: a theme of its own such as "Adwaita-dark",
    // and the variant form "Adwaita:dark" that GTK_THEME accepts.
    const bool dark_name = (theme.size() >= 5 && theme.ends_with("-dark")) || theme.find(":dark") != std::string::npos;
    return prefer_dark || dark_name ? Theme::Dark : Theme::Light;
}

// Translates a GDK monitor into the shell's type, in physical pixels: a geometry of 1920 × 1080 at
// scale 2 is reported as 3840 × 2160. A monitor without a model name gets an empty one.
Monitor describe(GdkMonitor* monitor) {
    Monitor out;
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    out.name = model ? model : "";
    out.position = {geometry.x * scale, geometry.y * scale};
    out.size = {static_cast<std::uint32_t>(geometry.width * scale),
                static_cast<std::uint32_t>(geometry.height * scale)};
    out.work_position = {work.x * scale, work.y * scale};
    out.work_size = {static_cast<std::uint32_t>(work.width * scale), static_cast<std::uint32_t>(work.height * scale)};
    out.scale_factor = scale;
    return out;
}

// ---- The window backend ---------------------------------------------------------------------

class GtkWindowBackend final : public WindowBackend {
public:
    // Shares ownership of the native window, so that this object can still answer, with an error,
    // after the GTK window is gone.
    explicit GtkWindowBackend(std::shared_ptr<NativeWindow> native) : native_(std::move(native)) {}

    Result<void> show() override {
        return with_window([](NativeWindow& w) {
            // A window created without the focus takes it when it is shown on request.
            gtk_window_set_focus_on_map(GTK_WINDOW(w.window), TRUE);
            gtk_widget_show(w.window);
            gtk_window_present(GTK_WINDOW(w.window));
        });
    }
    Result<void> hide() override {
        return with_window([](NativeWindow& w) { gtk_widget_hide(w.window); });
    }
    // Presenting a hidden window also shows it, so this does more than move the focus.
    Result<void> set_focus() override {
        return with_window([](NativeWindow& w) { gtk_window_present(GTK_WINDOW(w.window)); });
    }
    Result<void> unminimize() override {
        return with_window([](NativeWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
    }
    // Like the other state changes here, this is a request to the window manager; is_minimized
    // answers yes once the window's state has really changed.
    Result<void> minimize() override {
        return with_window([](NativeWindow& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
    }
    Result<void> maximize() override {
        return with_window([](NativeWindow& w) { gtk_window_maximize(GTK_WINDOW(w.window)); });
    }
    Result<void> unmaximize() override {
        return with_window([](NativeWindow& w) { gtk_window_unmaximize(GTK_WINDOW(w.window)); });
    }
    Result<void> set_fullscreen(bool fullscreen) override {
        return with_window([&](NativeWindow& w) {
            if (fullscreen)
                gtk_window_fullscreen(GTK_WINDOW(w.window));
            else
                gtk_window_unfullscreen(GTK_WINDOW(w.window));
        });
    }
    Result<void> set_decorations(bool decorated) override {
        return with_window([&](NativeWindow& w) { gtk_window_set_decorated(GTK_WINDOW(w.window), decorated); });
    }
    Result<void> set_title(const std::string& title) override {
        return with_window([&](NativeWindow& w) { gtk_window_set_title(GTK_WINDOW(w.window), title.c_str()); });
    }
    Result<void> set_size(LogicalSize size) override {
        // Written as a negated test so that a NaN, which fails each comparison, is refused as
        // well.
        if (!(size.width >= 1 && size.height >= 1)) return fail("invalid window size");
        return with_window([&](NativeWindow& w) {
            const gint width = static_cast<gint>(std::lround(size.width));
            const gint height = static_cast<gint>(std::lround(size.height));
            // GTK does not apply a resize to a window that the user cannot resize; such a window
            // takes its size from its size request.
            if (!gtk_window_get_resizable(GTK_WINDOW(w.window))) gtk_widget_set_size_request(w.window, width, height);
            gtk_window_resize(GTK_WINDOW(w.window), width, height);
            if (!gtk_widget_get_mapped(w.window)) {
                // The remembered frame size belongs to the old size. Without it, outer_size_of
                // falls back on the content size that was just set.
                w.last_outer_size.reset();
                return;
            }
            gint current_width = 0, current_height = 0;
            // A second request may come before the first is answered. The window still has its
            // original size then, so that one is carried over: at 800 × 600, asked for 1000 × 700
            // and then 1200 × 800, the starting size stays 800 × 600.
            if (w.requested_size) {
                current_width = w.requested_size->from_width;
                current_height = w.requested_size->from_height;
            } else {
                gtk_window_get_size(GTK_WINDOW(w.window), &current_width, &current_height);
            }
            // The window's geometry hints do not let it go below the minimum, so the size to
            // expect is raised to it; otherwise the queries would report a size that the window
            // cannot take.
            const gint asked_width = std::max(width, w.min_width), asked_height = std::max(height, w.min_height);
            w.requested_size = NativeWindow::Resize{asked_width, asked_height, current_width, current_height};
            // A request for the present size changes nothing, so no event may come to settle it,
            // and it would stay pending.
            if (asked_width == current_width && asked_height == current_height) w.requested_size.reset();
        });
    }
    Result<void> set_physical_size(PhysicalSize size) override {
        if (!native_->window) return gone();
        // A double, so that the division keeps fractions: 801 pixels at scale 2 are 400.5 units,
        // which set_size rounds to 401.
        const double scale = scale_of(*native_);
        return set_size({size.width / scale, size.height / scale});
    }
    Result<void> set_position(PhysicalPosition position) override {
        return with_window([&](NativeWindow& w) {
            const int scale = scale_of(w);
            gtk_window_move(GTK_WINDOW(w.window), position.x / scale, position.y / scale);
            // A hidden window's new place is noted here, as outer_position_of answers from this
            // value until the window is shown. It keeps the exact pixels, while the move itself
            // drops a remainder: 101 at scale 2 becomes 50 units.
            if (!gtk_widget_get_mapped(w.window)) w.last_position = position;
        });
    }
    Result<void> center() override {
        if (!native_->window) return gone();
        return center_on_monitor(*native_);
    }
    Result<void> set_background_color(std::optional<Rgba> color) override {
        return with_window([&](NativeWindow& w) {
            GtkStyleContext* style = gtk_widget_get_style_context(w.window);
            // One provider per window, made at the first colour and reloaded afterwards. Adding a
            // new one each time would pile them up on the style context.
            if (!w.background_css) {
                w.background_css = gtk_css_provider_new();
                gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(w.background_css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            }
            std::string css;
            if (color) {
                char buffer[128];
                std::snprintf(buffer, sizeof buffer, "window { background-color: rgba(%u, %u, %u, %.4f); }",
                              unsigned{color->r}, unsigned{color->g}, unsigned{color->b}, color->a / 255.0);
                css = buffer;
            }
            // Loading replaces what the provider held before, so the empty text for "no colour"
            // takes an earlier colour away.
            gtk_css_provider_load_from_data(w.background_css, css.c_str(), -1, nullptr);
        });
    }
    // The window manager carries out the move and needs the button, screen position and time of
    // the press that began it. These come from on_button_press, so the call fails until there has
    // been a press in the web view.
    Result<void> start_dragging() override {
        if (!native_->window) return gone();
        auto& press = native_->last_press;
        if (!press) return fail("no mouse button is pressed on the window");
        gtk_window_begin_move_drag(GTK_WINDOW(native_->window), static_cast<gint>(press->button), press->root_x,
                                   press->root_y, press->time);
        return {};
    }
    void destroy() override {
        // A second call, or one after the window was closed some other way, does nothing.
        if (native_->window) gtk_widget_destroy(native_->window);
    }

    // Starts the script and returns without waiting for it. `done` runs later from the main loop,
    // also when the script failed; if the window is already gone, the call returns an error and
    // `done` is dropped unused.
    Result<void> eval_script(std::string script, std::function<void()> done) override {
        return with_window([&](NativeWindow& w) {
            // Without a callback WebKit does not even send the script's value back.
            GAsyncReadyCallback finished = nullptr;
            gpointer data = nullptr;
            if (done) {
                // A C callback carries a single pointer, so the function moves to the heap. The
                // callback below puts it into a unique_ptr first thing, which frees it even if
                // `done` throws.
                data = new std::function<void()>(std::move(done));
                finished = +[](GObject* view, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
                    // The value and the error are not looked at, only let go.
                    g_autoptr(GError) error = nullptr;
                    g_autoptr(JSCValue) value =
                        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
                    (void)value;
                    guarded("script evaluated", [&] { (*done)(); });
                };
            }
            webkit_web_view_evaluate_javascript(w.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, finished, data);
            // The web view holds its own copy now: a large script is not kept twice.
            std::string().swap(script);
        });
    }
    Result<void> collect_garbage() override {
        return with_window([](NativeWindow& w) {
            // No answer is awaited: the collection runs in the web process, between scripts.
            webkit_web_view_send_message_to_page(w.view, webkit_user_message_new(COLLECT_GARBAGE_MESSAGE, nullptr),
                                                 nullptr, nullptr, nullptr);
        });
    }
    Result<void> print() override {
        return with_window([](NativeWindow& w) {
            WebKitPrintOperation* operation = webkit_print_operation_new(w.view);
            // The operation prints after the dialog has closed; it lives until it finishes.
            const gulong finished =
                g_signal_connect(operation, "finished",
                                 G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) { g_object_unref(op); }), nullptr);
            // The dialog blocks in a loop of its own. If it is cancelled nothing is printed, so
            // the reference is released here, after disconnecting the handler that would otherwise
            // release it too.
            if (webkit_print_operation_run_dialog(operation, GTK_WINDOW(w.window)) ==
                WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
                g_signal_handler_disconnect(operation, finished);
                g_object_unref(operation);
            }
        });
    }
    Result<void> set_zoom(double factor) override {
        // The negated comparison refuses NaN along with zero and negative factors; infinity passes
        // it and needs the second test.
        if (!(factor > 0) || !std::isfinite(factor)) return fail("invalid zoom factor");
        return with_window([&](NativeWindow& w) { webkit_web_view_set_zoom_level(w.view, factor); });
    }
    Result<void> set_webview_background_color(std::optional<Rgba> color) override {
        return with_window([&](NativeWindow& w) {
            // No colour means opaque white.
            GdkRGBA rgba = to_gdk(color.value_or(Rgba{255, 255, 255, 255}));
            webkit_web_view_set_background_color(w.view, &rgba);
        });
    }
    Result<std::string> url() override {
        if (!native_->view) return gone();
        const char* uri = webkit_web_view_get_uri(native_->view);
        return std::string(uri ? uri : "");
    }

    Result<PhysicalSize> outer_size() override {
        if (!native_->window) return gone();
        return outer_size_of(*native_);
    }
    Result<PhysicalSize> inner_size() override {
        if (!native_->window) return gone();
        return inner_size_of(*native_);
    }
    Result<PhysicalPosition> outer_position() override {
        if (!native_->window) return gone();
        return outer_position_of(*native_);
    }
    Result<PhysicalPosition> inner_position() override {
        if (!native_->window) return gone();
        GdkWindow* gdk = gtk_widget_get_window(native_->window);
        // While the window is not on screen its content has no origin of its own to ask for, so
        // the outer position stands in.
        if (!gdk || !gtk_widget_get_mapped(native_->window)) return outer_position_of(*native_);
        const int scale = scale_of(*native_);
        gint x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        return PhysicalPosition{x * scale, y * scale};
    }
    Result<bool> is_maximized() override { return has_state(GDK_WINDOW_STATE_MAXIMIZED); }
    Result<bool> is_minimized() override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }
    Result<bool> is_fullscreen() override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }
    // This is GTK's own flag, set by show and cleared by hide: a minimized window still counts as
    // visible.
    Result<bool> is_visible() override {
        if (!native_->window) return gone();
        return static_cast<bool>(gtk_widget_get_visible(native_->window));
    }
    Result<bool> is_decorated() override {
        if (!native_->window) return gone();
        return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(native_->window)));
    }
    Result<bool> is_focused() override {
        if (!native_->window) return gone();
        return static_cast<bool>(gtk_window_has_toplevel_focus(GTK_WINDOW(native_->window)));
    }
    Result<std::string> title() override {
        if (!native_->window) return gone();
        const char* title = gtk_window_get_title(GTK_WINDOW(native_->window));
        return std::string(title ? title : "");
    }
    Result<Theme> theme() override {
        if (!native_->window) return gone();
        // The theme is a matter of the whole desktop, so each window gives the same answer; the
        // window is checked just to report one that is gone.
        return desktop_theme();
    }
    Result<double> scale_factor() override {
        if (!native_->window) return gone();
        return static_cast<double>(scale_of(*native_));
    }
    Result<std::optional<Monitor>> current_monitor() override {
        if (!native_->window) return gone();
        GdkWindow* gdk = gtk_widget_get_window(native_->window);
        // A window that is not realized is on no monitor, which is an empty answer and not an
        // error.
        if (!gdk) return std::optional<Monitor>{};
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(native_->window), gdk);
        if (!monitor) return std::optional<Monitor>{};
        return std::optional<Monitor>{describe(monitor)};
    }
    Result<std::vector<Monitor>> available_monitors() override {
        if (!native_->window) return gone();
        GdkDisplay* display = gtk_widget_get_display(native_->window);
        std::vector<Monitor> monitors;
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
            if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) monitors.push_back(describe(monitor));
        return monitors;
    }
    Result<std::uintptr_t> native_handle() override {
        if (!native_->window) return gone();
        GdkWindow* gdk = gtk_widget_get_window(native_->window);
        if (!gdk) return fail("the window has no native window yet");
        // Under another windowing system, such as Wayland, there is no X window id to give.
        if (!GDK_IS_X11_WINDOW(gdk)) return fail("native window handles exist only on X11");
        return static_cast<std::uintptr_t>(gdk_x11_window_get_xid(gdk));
    }

private:
    static std::unexpected<Error> gone() { return fail("the window no longer exists"); }

    // The common guard of the operations: it runs `operation` if both the window and its view
    // still exist and otherwise returns the error of gone(). The operation's own result is not
    // passed on, so a method that can fail in another way checks that outside.
    template <class F>
    Result<void> with_window(F&& operation) {
        if (!native_->window || !native_->view) return gone();
        operation(*native_);
        return {};
    }

    Result<bool> has_state(GdkWindowState flag) {
        if (!native_->window) return gone();
        GdkWindowState state = native_->state;
        // GDK's live state is preferred; the one saved by on_window_state serves when there is no
        // GDK window.
        if (GdkWindow* gdk = gtk_widget_get_window(native_->window)) state = gdk_window_get_state(gdk);
        return (state & flag) != 0;
    }

    // Must not be null: the methods read through it without checking. The GTK window inside it may
    // be null, and that is what they test.
    std::shared_ptr<NativeWindow> native_;
};

}  // namespace

std::shared_ptr<WindowBackend> make_window_backend(std::shared_ptr<NativeWindow> native) {
    return std::make_shared<GtkWindowBackend>(std::move(native));
}

// The handlers receive a plain pointer to `w`, so the NativeWindow has to stay alive, at the same
// address, for as long as the GTK window can emit signals.
void GtkBackend::connect_window(NativeWindow& w) {
    g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
    g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &w);
    g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus), &w);
    g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_focus), &w);
    g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
    g_signal_connect(w.window, "notify::scale-factor", G_CALLBACK(on_scale_factor), &w);
    g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), &w);
    // The starting value for on_scale_factor, so that the first notification is compared with the
    // real scale and not with the default of 1.
    w.last_scale = scale_of(w);
}

void GtkBackend::connect_view(NativeWindow& w) {
    // A page-opened window is run by its page: shown when the page is ready, titled by it and
    // closed by it. The core's handlers are empty for such a window, so the signals that consult
    // them are not connected.
    if (w.page_opened) {
        g_signal_connect(w.view, "ready-to-show", G_CALLBACK(on_page_ready), &w);
        g_signal_connect(w.view, "close", G_CALLBACK(on_page_close), &w);
        g_signal_connect(w.view, "notify::title", G_CALLBACK(on_page_title), &w);
        return;
    }
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
    g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), &w);
    g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), &w);
}

}  // namespace webshell::gtk
