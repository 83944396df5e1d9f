// Windows: creation, the window table, and the thread dispatch of every request and query.

#include "app_core.hpp"
#include "text.hpp"

namespace webshell {

namespace {

using detail::AppCore;
using detail::WindowSlot;

// Carries every call on a window handle to the native window behind it, on the main thread. A
// handle leads to a slot, which holds the label, a weak link to the application core and the
// native backend. Commands go through request and questions through query; both take the slot and
// the core first, so an empty handle or an ended application gets a plain refusal. Creation wraps
// the program's handlers, makes the native window, enters the slot in the core's table and then
// runs the facilities' hooks, in that order. Closing and script completion have paths of their
// own.
std::shared_ptr<WindowSlot> slot_of(const WebviewWindow& window) {
    return window ? window.slot().shared_from_this() : nullptr;
}

// On the main thread the request is carried out and the answer is whether it succeeded;
// elsewhere it is posted and the answer is whether it was posted.
bool request(const WebviewWindow& window, std::function<Result<void>(WindowBackend&)> op) {
    // The slot is held by shared pointer from here on, so a posted request can outlive the
    // caller's handle.
    auto slot = slot_of(window);
    if (!slot) return false;
    // The slot's link to the core is weak: once the core is gone, the request is refused instead
    // of keeping it alive.
    auto core = slot->core.lock();
    if (!core) return false;
    if (core->on_main_thread()) {
        if (!slot->backend) return false;
        // Only success or failure is passed on; the text of the error is dropped here.
        return detail::call_guarded<void>([&] { return op(*slot->backend); }).has_value();
    }
    // The closure owns the slot and the operation, since it may run long after this call has
    // returned.
    return core->backend().post([slot, op = std::move(op)] {
        // The backend is looked up when the task runs, not when it is posted: a window that went
        // in between makes this do nothing, though the caller was told true. The local copy keeps
        // the backend alive until the operation ends, even if the slot lets it go meanwhile.
        if (auto native = slot->backend) (void)detail::call_guarded<void>([&] { return op(*native); });
    });
}

template <class T>
Result<T> query(const WebviewWindow& window, std::function<Result<T>(WindowBackend&)> op) {
    // The counterpart of request for calls that need a value: each way of failing gives its own
    // error text, where request gives only false.
    auto slot = slot_of(window);
    if (!slot) return fail("no window");
    auto core = slot->core.lock();
    if (!core) return fail("the application has ended");
    // The backend is tested inside the task, because the window may go between this call and the
    // moment the task runs.
    return core->on_main<T>([slot, op = std::move(op)]() -> Result<T> {
        if (!slot->backend) return fail(detail::cat("the window ", slot->label, " is gone"));
        return op(*slot->backend);
    });
}

// Has to be called from within a catch block, as it takes the exception being handled from
// std::current_exception.
void report_handler_failure(const std::string& label, std::string_view handler) {
    detail::report_exception(detail::cat("the ", handler, " handler of window ", label), std::current_exception());
}

// The program's handlers never let an exception reach the backend's callbacks: a failing
// handler is reported and answered with the answer that lets the least through.
void wrap_handlers(WindowConfig& config, const std::shared_ptr<WindowSlot>& slot) {
    // Weak, because the backend keeps copies of these handlers and the slot keeps the backend; a
    // shared pointer here would close a ring that never frees the window.
    std::weak_ptr<WindowSlot> weak = slot;
    // Copied, as the handlers live on after the config they came from.
    const std::string label = config.label;
    // Hands the program a handle on this window's own slot while that slot lives, and otherwise
    // the one the backend passed.
    auto window_for = [weak](const WebviewWindow& given) {
        auto alive = weak.lock();
        return alive ? WebviewWindow(alive) : given;
    };
    // An unset handler stays unset, so that the absence of one can still be told from a refusal:
    // navigation_allowed, for example, lets everything pass when there is none.
    if (auto handler = std::move(config.on_navigation)) {
        config.on_navigation = [handler, label](const Url& url) {
            try {
                return handler(url);
            } catch (...) {
                report_handler_failure(label, "navigation");
                return false;
            }
        };
    }
    if (auto handler = std::move(config.on_new_window)) {
        config.on_new_window = [handler, label](Url url, WindowFeatures features) {
            try {
                return handler(std::move(url), features);
            } catch (...) {
                report_handler_failure(label, "new-window");
                return NewWindowResponse::Deny;
            }
        };
    }
    if (auto handler = std::move(config.on_download)) {
        config.on_download = [handler, label, window_for](const WebviewWindow& given, DownloadEvent& event) {
            try {
                return handler(window_for(given), event);
            } catch (...) {
                report_handler_failure(label, "download");
                return false;
            }
        };
    }
    // A page load asks for no answer, so a failure is reported and nothing else follows from it.
    if (auto handler = std::move(config.on_page_load)) {
        config.on_page_load = [handler, label, window_for](const WebviewWindow& given, const Url& url,
                                                           PageLoadEvent event) {
            try {
                handler(window_for(given), url, event);
            } catch (...) {
                report_handler_failure(label, "page-load");
            }
        };
    }
}

}  // namespace

// Without a handler every target is allowed. With one, a target that does not parse is refused
// before the handler is asked, so the handler only ever sees a parsed Url.
bool navigation_allowed(const NavigationHandler& handler, std::string_view target) {
    if (!handler) return true;
    auto url = Url::parse(target);
    return url && handler(*url);
}

// An empty handle yields a reference to a static empty string, which stays valid; otherwise the
// reference points into the slot and is good as long as the slot is.
const std::string& WebviewWindow::label() const {
    static const std::string none;
    return slot_ ? slot_->label : none;
}

// Gives back a window that is already in the table and has been through every facility's hook. A
// failure before that point leaves no entry in the table.
Result<WebviewWindow> webview_window_create(const App& app, WindowConfig config) {
    auto& core = app.core();
    if (!core.on_main_thread()) return fail("windows can only be created on the main thread");
    if (config.label.empty()) return fail("a window needs a label");
    // Tested before anything native is made, so that a duplicate label costs no window.
    if (core.find_window(config.label))
        return fail(detail::cat("a window with the label ", config.label, " already exists"));

    // The slot gets only a weak pointer to the core, whose table will in turn hold the slot.
    auto slot = std::make_shared<WindowSlot>(config.label, core.weak_from_this());
    // Must come before create_window, which takes its copies of the handlers from the config.
    wrap_handlers(config, slot);
    auto native = core.backend().create_window(config, core.page_scripts());
    if (!native) return std::unexpected(native.error());
    // A backend can report success and still hand over a null pointer; that counts as a failure
    // too.
    if (!*native) return fail(detail::cat("the window ", config.label, " could not be created"));
    // Filled in before the slot enters the table, so that whoever finds the window there finds its
    // backend as well.
    slot->backend = std::move(*native);
    // The table has the last word on the label. If it refuses, the native window just made is
    // destroyed, since no handle would ever reach it.
    if (!core.add_window(slot)) {
        slot->backend->destroy();
        return fail(detail::cat("a window with the label ", config.label, " already exists"));
    }

    WebviewWindow window(slot);
    // The hooks run once the window is in the table, so a hook can look it up by label or send it
    // requests.
    for (const auto& facility : core.facilities()) {
        // Each hook is caught on its own: one that throws is reported, and neither the later hooks
        // nor the creation suffer.
        try {
            facility->on_window_created(app, window);
        } catch (...) {
            detail::report_exception(detail::cat("the window hook of ", facility->name()), std::current_exception());
        }
    }
    return window;
}

std::optional<WebviewWindow> webview_window_get(const App& app, std::string_view label) {
    auto slot = app.core().find_window(label);
    if (!slot) return std::nullopt;
    return WebviewWindow(slot);
}

// The handles are a snapshot; a window created or closed afterwards does not change the list.
std::vector<WebviewWindow> webview_windows(const App& app) {
    std::vector<WebviewWindow> all;
    for (auto& slot : app.core().windows()) all.emplace_back(slot);
    return all;
}

// True means that the registration was posted, not that the handler is in place: an event
// delivered before the task runs does not reach it. An empty handler is refused.
bool window_on_event(const WebviewWindow& window, WindowEventHandler handler) {
    auto slot = slot_of(window);
    if (!slot || !handler) return false;
    auto core = slot->core.lock();
    if (!core) return false;
    // The list of handlers is changed only in a posted task, even when the caller is already on
    // the main thread. The lambda is mutable because moving the handler out of a const capture
    // would copy it.
    return core->backend().post([slot, handler = std::move(handler)]() mutable {
        // A window that has ended by now takes no more handlers; this one is simply dropped.
        if (slot->alive) slot->handlers.push_back(std::move(handler));
    });
}

bool window_show(const WebviewWindow& w) {
    return request(w, [](WindowBackend& b) { return b.show(); });
}
bool window_hide(const WebviewWindow& w) {
    return request(w, [](WindowBackend& b) { return b.hide(); });
}
bool window_set_focus(const WebviewWindow& w) {
    return request(w, [](WindowBackend& b) { return b.set_focus(); });
}
bool window_unminimize(const WebviewWindow& w) {
    return request(w, [](WindowBackend& b) { return b.unminimize(); });
}
bool window_minimize(const WebviewWindow& w) {
    return request(w, [](WindowBackend& b) { return b.minimize(); });
}
bool window_maximize(const WebviewWindow& w) {
    return request(w, [](WindowBackend& b) { return b.maximize(); });
}
bool window_unmaximize(const WebviewWindow& w) {
    return request(w, [](WindowBackend& b) { return b.unmaximize(); });
}
// The question and the change are one operation, so no other posted request can slip between them.
// A maximised window is restored, any other is maximised, and if the state cannot be read nothing
// is changed.
bool window_toggle_maximize(const WebviewWindow& w) {
    return request(w, [](WindowBackend& b) -> Result<void> {
        auto maximized = b.is_maximized();
        if (!maximized) return std::unexpected(maximized.error());
        return *maximized ? b.unmaximize() : b.maximize();
    });
}
bool window_set_fullscreen(const WebviewWindow& w, bool fullscreen) {
    return request(w, [fullscreen](WindowBackend& b) { return b.set_fullscreen(fullscreen); });
}
bool window_set_decorations(const WebviewWindow& w, bool decorated) {
    return request(w, [decorated](WindowBackend& b) { return b.set_decorations(decorated); });
}
// The text is moved into the operation, which may run after the caller's own string is gone.
bool window_set_title(const WebviewWindow& w, std::string title) {
    return request(w, [title = std::move(title)](WindowBackend& b) { return b.set_title(title); });
}
bool window_set_size(const WebviewWindow& w, LogicalSize size) {
    return request(w, [size](WindowBackend& b) { return b.set_size(size); });
}
// Takes physical pixels, unlike window_set_size; the saved window state is restored through this
// one.
bool window_set_physical_size(const WebviewWindow& w, PhysicalSize size) {
    return request(w, [size](WindowBackend& b) { return b.set_physical_size(size); });
}
bool window_set_position(const WebviewWindow& w, PhysicalPosition position) {
    return request(w, [position](WindowBackend& b) { return b.set_position(position); });
}
bool window_center(const WebviewWindow& w) {
    return request(w, [](WindowBackend& b) { return b.center(); });
}
bool window_set_background_color(const WebviewWindow& w, std::optional<Rgba> color) {
    return request(w, [color](WindowBackend& b) { return b.set_background_color(color); });
}
bool window_start_dragging(const WebviewWindow& w) {
    return request(w, [](WindowBackend& b) { return b.start_dragging(); });
}

// A close request travels the same road as the user's: through the window events, where it
// may be prevented. Posted from every thread, so that it never runs inside a caller's handler.
bool window_close(const WebviewWindow& w) {
    auto slot = slot_of(w);
    if (!slot) return false;
    auto core = slot->core.lock();
    if (!core) return false;
    // A close still waiting in the queue does not keep the core alive; if the core has ended by
    // then, the request lapses.
    std::weak_ptr<AppCore> weak = core;
    // The label is copied and the core finds the window by it when the task runs. True therefore
    // says that the request is on its way, not that the window will close.
    return core->backend().post([weak, label = slot->label] {
        WindowEvent close;
        close.kind = WindowEvent::Kind::CloseRequested;
        if (auto alive = weak.lock()) alive->window_event(label, close);
    });
}

// Runs the script with no completion. The operation gives its text away, so it can serve for one
// run only, which is all that request asks of it.
bool webview_eval_script(const WebviewWindow& w, std::string script) {
    // Moved on to the backend, which lets the text go as soon as the web view has its copy.
    return request(
        w, [script = std::move(script)](WindowBackend& b) mutable { return b.eval_script(std::move(script), {}); });
}

namespace {

// The caller's completion, called once: by the backend, or else when the last holder of the
// request lets it go (the window went away before the script could run).
class ScriptDone {
public:
    explicit ScriptDone(std::function<void()> done) : done_(std::move(done)) {}
    // A copy would carry the completion a second time and could call it twice; sharing goes
    // through a shared_ptr instead.
    ScriptDone(const ScriptDone&) = delete;
    ScriptDone& operator=(const ScriptDone&) = delete;
    ~ScriptDone() { fire(); }
    void fire() noexcept {
        // Emptied before the call, so that a second fire, the destructor or a completion that
        // comes back here finds nothing left to run.
        auto done = std::exchange(done_, {});
        if (!done) return;
        try {
            done();
        } catch (...) {
            detail::report_exception("a script's completion", std::current_exception());
        }
    }
    // Drops the completion uncalled, for a request that was refused.
    void disarm() { done_ = {}; }

private:
    std::function<void()> done_;
};

}  // namespace

// If the answer is true, the completion follows once, whether or not the script ran. If it is
// false, the caller learns of the failure from the answer.
bool webview_eval_script(const WebviewWindow& w, std::string script, std::function<void()> done) {
    // This function keeps its own hold until the answer is known. Without it, a refused request
    // would destroy the last holder and fire the completion before disarm could stop it.
    auto once = std::make_shared<ScriptDone>(std::move(done));
    const bool sent = request(w, [script = std::move(script), once](WindowBackend& b) mutable {
        return b.eval_script(std::move(script), [once] { once->fire(); });
    });
    if (!sent) once->disarm();
    return sent;
}
bool webview_collect_garbage(const WebviewWindow& w) {
    return request(w, [](WindowBackend& b) { return b.collect_garbage(); });
}
bool webview_print(const WebviewWindow& w) {
    return request(w, [](WindowBackend& b) { return b.print(); });
}
bool webview_set_zoom(const WebviewWindow& w, double factor) {
    return request(w, [factor](WindowBackend& b) { return b.set_zoom(factor); });
}
bool webview_set_background_color(const WebviewWindow& w, std::optional<Rgba> color) {
    return request(w, [color](WindowBackend& b) { return b.set_webview_background_color(color); });
}

Result<PhysicalSize> window_outer_size(const WebviewWindow& w) {
    return query<PhysicalSize>(w, [](WindowBackend& b) { return b.outer_size(); });
}
Result<PhysicalSize> window_inner_size(const WebviewWindow& w) {
    return query<PhysicalSize>(w, [](WindowBackend& b) { return b.inner_size(); });
}
Result<PhysicalPosition> window_outer_position(const WebviewWindow& w) {
    return query<PhysicalPosition>(w, [](WindowBackend& b) { return b.outer_position(); });
}
Result<PhysicalPosition> window_inner_position(const WebviewWindow& w) {
    return query<PhysicalPosition>(w, [](WindowBackend& b) { return b.inner_position(); });
}
Result<bool> window_is_maximized(const WebviewWindow& w) {
    return query<bool>(w, [](WindowBackend& b) { return b.is_maximized(); });
}
Result<bool> window_is_minimized(const WebviewWindow& w) {
    return query<bool>(w, [](WindowBackend& b) { return b.is_minimized(); });
}
Result<bool> window_is_visible(const WebviewWindow& w) {
    return query<bool>(w, [](WindowBackend& b) { return b.is_visible(); });
}
Result<bool> window_is_decorated(const WebviewWindow& w) {
    return query<bool>(w, [](WindowBackend& b) { return b.is_decorated(); });
}
Result<bool> window_is_fullscreen(const WebviewWindow& w) {
    return query<bool>(w, [](WindowBackend& b) { return b.is_fullscreen(); });
}
Result<bool> window_is_focused(const WebviewWindow& w) {
    return query<bool>(w, [](WindowBackend& b) { return b.is_focused(); });
}
Result<std::string> window_title(const WebviewWindow& w) {
    return query<std::string>(w, [](WindowBackend& b) { return b.title(); });
}
Result<Theme> window_theme(const WebviewWindow& w) {
    return query<Theme>(w, [](WindowBackend& b) { return b.theme(); });
}
Result<double> window_scale_factor(const WebviewWindow& w) {
    return query<double>(w, [](WindowBackend& b) { return b.scale_factor(); });
}
// Two kinds of absence: an error when the question could not be answered, and an empty optional
// when it was answered but there is no monitor to name.
Result<std::optional<Monitor>> window_current_monitor(const WebviewWindow& w) {
    return query<std::optional<Monitor>>(w, [](WindowBackend& b) { return b.current_monitor(); });
}
Result<std::vector<Monitor>> window_available_monitors(const WebviewWindow& w) {
    return query<std::vector<Monitor>>(w, [](WindowBackend& b) { return b.available_monitors(); });
}
// The handle is a plain number and keeps nothing alive; it means something only while the window
// exists.
Result<std::uintptr_t> window_native_handle(const WebviewWindow& w) {
    return query<std::uintptr_t>(w, [](WindowBackend& b) { return b.native_handle(); });
}
// The address comes as text, not as a Url, so no parsing can fail here.
Result<std::string> webview_url(const WebviewWindow& w) {
    return query<std::string>(w, [](WindowBackend& b) { return b.url(); });
}

}  // namespace webshell
