// The headless backend: a window table with settable state, a record of every request
// carried out, a queue of posted tasks that the test thread runs, and scripted answers.
#include "webshell/headless.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>

#include "app_core.hpp"
#include "text.hpp"

namespace webshell::headless {

namespace {
// Declared early because the window map in Impl names this type before its definition.
class HeadlessWindow;
}

// State shared by the Harness, which the test drives, and the backend, which the application
// calls. Both hold it by shared_ptr, so recordings stay readable after the backend is gone.
// Windows point back to it weakly.
struct Harness::Impl {
    mutable std::mutex mutex;
    std::condition_variable posted_cv;
    // Guarded by `mutex`, and run first in, first out by run_pending on the thread that calls it.
    std::deque<std::function<void()>> posted;
    bool post_fails = false;

    // Set by init; the thread that built the application counts as the main thread.
    std::thread::id main_thread;
    // Null before init and again once the backend is destroyed. While it is null, post refuses
    // tasks, script_ran holds completions back and raise drops events.
    BackendEvents* events = nullptr;
    // Weak, so the harness does not prolong the core's life; its destructor locks this to tear the
    // core down if it still exists.
    std::weak_ptr<detail::AppCore> core;
    std::string local_scheme = "app";

    // Main thread only.
    std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows;

    // Guarded by `mutex` (read from any thread, or recorded).
    std::vector<Request> requests;
    // While unset, the backend's now() reads the real system clock.
    std::optional<std::chrono::system_clock::time_point> now;
    std::optional<std::string> app_data_dir, config_dir, download_dir;
    std::vector<Monitor> monitors;
    Theme theme = Theme::Light;
    // Width and height that the frame adds around the content; create_window reads it once for
    // each new window.
    PhysicalSize outer_extra;
    bool menu_fails = false;
    bool window_creation_fails = false;
    // Consumed from the front, one per dialog. An empty queue answers false.
    std::deque<bool> dialog_answers;
    // Consumed from the front, one per open call. An empty queue means success.
    std::deque<Result<void>> opener_results;
    std::optional<Menu> menu;
    std::vector<MessageDialog> dialogs;
    std::vector<std::string> opened;
    std::optional<int> exit_code;
    bool restarted = false;

    // Takes `mutex` itself, and std::mutex is not recursive, so callers must have released it
    // first. That is why the backend methods close their locked scope before recording.
    void record(std::string label, std::string op, std::string arg = {}) {
        std::lock_guard hold(mutex);
        requests.push_back(Request{std::move(label), std::move(op), std::move(arg)});
    }

    void window_destroyed(const std::string& label);

    // A script's completion reaches its caller later, from the loop, as a web view's does;
    // a test may hold completions back to see who waits for them.
    bool hold_completions = false;  // guarded by `mutex`
    // Guarded by `mutex`. Entries leave through complete_held_scripts, which queues them, or
    // through the harness destructor, which drops them without running them.
    std::deque<std::function<void()>> held_completions;
    void script_ran(std::function<void()> done) {
        {
            std::lock_guard hold(mutex);
            // With no backend listening, a completion is held even if the test did not ask for it,
            // so the queue gains nothing after the backend has emptied it.
            if (hold_completions || !events) {
                held_completions.push_back(std::move(done));
                return;
            }
            posted.push_back(std::move(done));
        }
        // Notified after the lock is released, so a woken wait_until does not block at once on the
        // mutex.
        posted_cv.notify_all();
    }
};

namespace {

std::string colour_text(const std::optional<Rgba>& colour) {
    if (!colour) return "none";
    return detail::cat(colour->r, ",", colour->g, ",", colour->b, ",", colour->a);
}

std::uint32_t physical(double logical, double scale) {
    return static_cast<std::uint32_t>(std::lround(std::max(0.0, logical * scale)));
}

// A window that exists as plain state. Requests go through carry, which changes the state and
// records the call, and queries go through answer, which records nothing. Both consult refuses
// first, so a test can make an operation fail by name.
class HeadlessWindow final : public WindowBackend {
public:
    HeadlessWindow(std::weak_ptr<Harness::Impl> impl, WindowState initial)
        : state(std::move(initial)), impl_(std::move(impl)) {}

    // Public because Harness::window hands it to tests, which may read it or change it between
    // calls.
    WindowState state;

    Result<void> show() override {
        return carry("show", {}, [&] { state.visible = true; });
    }
    Result<void> hide() override {
        return carry("hide", {}, [&] {
            // Hiding also takes the focus away. A later show does not give it back; that needs
            // set_focus.
            state.visible = false;
            state.focused = false;
        });
    }
    Result<void> set_focus() override {
        return carry("focus", {}, [&] { state.focused = true; });
    }
    Result<void> unminimize() override {
        return carry("unminimize", {}, [&] { state.minimized = false; });
    }
    Result<void> minimize() override {
        return carry("minimize", {}, [&] { state.minimized = true; });
    }
    Result<void> maximize() override {
        return carry("maximize", {}, [&] { state.maximized = true; });
    }
    Result<void> unmaximize() override {
        return carry("unmaximize", {}, [&] { state.maximized = false; });
    }
    Result<void> set_fullscreen(bool fullscreen) override {
        return carry("fullscreen", fullscreen ? "true" : "false", [&] { state.fullscreen = fullscreen; });
    }
    Result<void> set_decorations(bool decorated) override {
        return carry("decorations", decorated ? "true" : "false", [&] { state.decorated = decorated; });
    }
    Result<void> set_title(const std::string& title) override {
        return carry("title", title, [&] { state.title = title; });
    }
    Result<void> set_size(LogicalSize size) override {
        // The record keeps the logical size as requested, while the state gets physical pixels:
        // 800 by 600 at scale 2 makes the content 1600 by 1200.
        return carry("size", detail::cat(size.width, "x", size.height), [&] {
            resize({physical(size.width, state.scale_factor), physical(size.height, state.scale_factor)});
        });
    }
    Result<void> set_physical_size(PhysicalSize size) override {
        return carry("physical_size", detail::cat(size.width, "x", size.height), [&] { resize(size); });
    }
    Result<void> set_position(PhysicalPosition position) override {
        return carry("position", detail::cat(position.x, ",", position.y), [&] { state.position = position; });
    }
    Result<void> center() override {
        return carry("center", {}, [&] { centre(); });
    }
    Result<void> set_background_color(std::optional<Rgba> colour) override {
        // The colour is recorded but not stored in the state, so a test checks it through
        // requests().
        return carry("background", colour_text(colour), [] {});
    }
    Result<void> start_dragging() override {
        return carry("start_dragging", {}, [] {});
    }
    // Not subject to failing_ops, and a second call does nothing. The flag is set before anyone is
    // told, so a handler that calls destroy again from the Destroyed event returns at once. From
    // then on the other operations are refused.
    void destroy() override {
        auto impl = impl_.lock();
        if (!impl || destroyed_) return;
        destroyed_ = true;
        impl->record(state.config.label, "destroy");
        impl->window_destroyed(state.config.label);
    }

    Result<void> eval_script(std::string script, std::function<void()> done) override {
        // A refused script drops its completion, and the caller learns of it from the returned
        // failure. A carried one has its completion queued or held by script_ran, not called from
        // here, so the caller gets its result before the completion runs.
        auto carried = carry("eval", std::move(script), [] {});
        if (carried && done)
            if (auto impl = impl_.lock()) impl->script_ran(std::move(done));
        return carried;
    }
    Result<void> collect_garbage() override {
        return carry("collect_garbage", {}, [] {});
    }
    Result<void> print() override {
        return carry("print", {}, [] {});
    }
    Result<void> set_zoom(double factor) override {
        return carry("zoom", detail::cat(factor), [&] { state.zoom = factor; });
    }
    Result<void> set_webview_background_color(std::optional<Rgba> colour) override {
        return carry("webview_background", colour_text(colour), [] {});
    }
    Result<std::string> url() override { return answer("url", state.url); }

    Result<PhysicalSize> outer_size() override { return answer("outer_size", state.outer_size); }
    Result<PhysicalSize> inner_size() override { return answer("inner_size", state.inner_size); }
    Result<PhysicalPosition> outer_position() override { return answer("outer_position", state.position); }
    // The same value as the outer position: the frame adds to the size but does not shift the
    // content's origin.
    Result<PhysicalPosition> inner_position() override { return answer("inner_position", state.position); }
    Result<bool> is_maximized() override { return answer("is_maximized", state.maximized); }
    Result<bool> is_minimized() override { return answer("is_minimized", state.minimized); }
    Result<bool> is_visible() override { return answer("is_visible", state.visible); }
    Result<bool> is_decorated() override { return answer("is_decorated", state.decorated); }
    Result<bool> is_fullscreen() override { return answer("is_fullscreen", state.fullscreen); }
    Result<bool> is_focused() override { return answer("is_focused", state.focused); }
    Result<std::string> title() override { return answer("title", state.title); }
    Result<Theme> theme() override { return answer("theme", state.theme); }
    Result<double> scale_factor() override { return answer("scale_factor", state.scale_factor); }
    Result<std::optional<Monitor>> current_monitor() override { return answer("current_monitor", state.monitor); }
    Result<std::vector<Monitor>> available_monitors() override {
        // Reads the harness's current list, so a later set_monitors shows up here, whereas
        // current_monitor keeps the monitor the window was created with.
        auto impl = impl_.lock();
        std::vector<Monitor> all;
        if (impl) {
            std::lock_guard hold(impl->mutex);
            all = impl->monitors;
        }
        return answer("available_monitors", all);
    }
    Result<std::uintptr_t> native_handle() override {
        // The object's own address, which is unique among live windows but is not a handle that a
        // platform call could use.
        return answer("native_handle", reinterpret_cast<std::uintptr_t>(this));
    }

    // Called directly by create_window as well as through center(). Without a monitor the position
    // stays as it was.
    void centre() {
        if (!state.monitor) return;
        const auto& m = *state.monitor;
        // Centres the outer size in the work area. The casts to signed let a window larger than
        // the area get a negative offset instead of a wrapped one. With a work area at 0,25 of
        // 1440 by 875 and an outer size of 800 by 600, x is 640 / 2 = 320 and y is 25 + 275 / 2 =
        // 162.
        state.position = {
            m.work_position.x +
                (static_cast<std::int32_t>(m.work_size.width) - static_cast<std::int32_t>(state.outer_size.width)) / 2,
            m.work_position.y +
                (static_cast<std::int32_t>(m.work_size.height) - static_cast<std::int32_t>(state.outer_size.height)) /
                    2};
    }

    void resize(PhysicalSize inner) {
        // The frame is worked out from the old sizes, so it must be read before either is
        // overwritten. Outer 820 by 640 around inner 800 by 600 is a frame of 20 by 40; resizing
        // the content to 1000 by 700 then gives an outer size of 1020 by 740.
        PhysicalSize frame{state.outer_size.width - state.inner_size.width,
                           state.outer_size.height - state.inner_size.height};
        state.inner_size = inner;
        state.outer_size = {inner.width + frame.width, inner.height + frame.height};
    }

private:
    // Matches the exact operation name that the method passes, such as "show" or "outer_size". A
    // destroyed window refuses whatever the name.
    [[nodiscard]] bool refuses(std::string_view op) const {
        return destroyed_ || std::ranges::find(state.failing_ops, op) != state.failing_ops.end();
    }

    // Checks first, then applies the effect, then records, so a refused request leaves neither a
    // state change nor a record. The effect runs without the mutex, since window state belongs to
    // the main thread.
    template <class Effect>
    Result<void> carry(std::string_view op, std::string arg, Effect effect) {
        if (refuses(op)) return fail(detail::cat("the window ", state.config.label, " refuses ", op));
        effect();
        if (auto impl = impl_.lock()) impl->record(state.config.label, std::string(op), std::move(arg));
        return {};
    }

    template <class T>
    Result<T> answer(std::string_view op, T value) const {
        if (refuses(op)) return fail(detail::cat("the window ", state.config.label, " refuses ", op));
        return value;
    }

    // Weak because Impl owns the windows through its map; a strong pointer back would be a cycle
    // that keeps both alive.
    std::weak_ptr<Harness::Impl> impl_;
    bool destroyed_ = false;
};

// The side the application sees. It keeps no state of its own: scripted answers are read from Impl
// and requests are written to it, where the Harness sets and reads them.
class HeadlessBackend final : public Backend {
public:
    explicit HeadlessBackend(std::shared_ptr<Harness::Impl> impl) : impl_(std::move(impl)) {}

    ~HeadlessBackend() override {
        // Declared outside the locked scope so that the tasks are destroyed after the lock is
        // released. Destroying a task may run code that posts again, which would otherwise lock
        // the same mutex twice.
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard hold(impl_->mutex);
            // Cleared under the same lock that empties the queue, so a post from another thread
            // either lands before the swap and is dropped, or finds null and returns false.
            impl_->events = nullptr;
            dropped.swap(impl_->posted);
        }
        impl_->windows.clear();
    }

    Result<void> init(BackendEvents& events, const Context& context) override {
        // The thread that calls init becomes the main thread for on_main_thread.
        impl_->main_thread = std::this_thread::get_id();
        impl_->events = &events;
        // An events object of another type leaves `core` empty, and the harness then has nothing
        // to tear down at its end.
        if (auto* core = dynamic_cast<detail::AppCore*>(&events)) impl_->core = core->weak_from_this();
        if (!context.config.main_binary_name.empty())
            impl_->local_scheme = local_scheme_for(context.config.main_binary_name);
        return {};
    }

    [[nodiscard]] bool on_main_thread() const override { return std::this_thread::get_id() == impl_->main_thread; }

    bool post(std::function<void()> task) override {
        {
            std::lock_guard hold(impl_->mutex);
            // False tells the caller that the task was not queued and will not run, either because
            // the test asked for that or because no application is attached.
            if (impl_->post_fails || !impl_->events) return false;
            impl_->posted.push_back(std::move(task));
        }
        impl_->posted_cv.notify_all();
        return true;
    }

    // Copies the harness settings under the lock, then builds the window without it. Later changes
    // to the theme, monitors or frame do not reach a window that already exists. Creation leaves
    // no entry in the requests; tests use has_window instead.
    Result<std::shared_ptr<WindowBackend>> create_window(const WindowConfig& config,
                                                         const std::vector<InitScript>& page_scripts) override {
        WindowState state;
        {
            std::lock_guard hold(impl_->mutex);
            if (impl_->window_creation_fails) return fail("the headless backend refuses to create windows");
            state.theme = impl_->theme;
            if (!impl_->monitors.empty()) state.monitor = impl_->monitors.front();
            // Holds just the frame for now; the content size is added below once the scale is
            // known.
            state.outer_size = impl_->outer_extra;
        }
        // Labels are unique among open windows. A destroyed window leaves the map, so its label
        // can be used again.
        if (impl_->windows.contains(config.label)) return fail(detail::cat("the window ", config.label, " exists"));
        state.config = config;
        state.page_scripts = page_scripts;
        state.scale_factor = state.monitor ? state.monitor->scale_factor : 1.0;
        state.inner_size = {physical(config.inner_size.width, state.scale_factor),
                            physical(config.inner_size.height, state.scale_factor)};
        // With content of 800 by 600 at scale 2 and a frame of 0 by 56, the inner size is 1600 by
        // 1200 and the outer size 1600 by 1256.
        state.outer_size = {state.inner_size.width + state.outer_size.width,
                            state.inner_size.height + state.outer_size.height};
        state.visible = config.visible;
        // A window created hidden does not start focused, whatever its configuration says.
        state.focused = config.visible && config.focused;
        state.maximized = config.maximized;
        state.fullscreen = config.fullscreen;
        state.decorated = config.decorations;
        state.title = config.title;
        state.url = config.url.find("://") != std::string::npos || config.url.starts_with("about:")
                        ? config.url
                        : detail::cat(impl_->local_scheme, "://localhost/",
                                      config.url.starts_with('/') ? config.url.substr(1) : config.url);
        auto window = std::make_shared<HeadlessWindow>(impl_, std::move(state));
        // Calls centre rather than center(), so no request is recorded for it. It must follow the
        // size computation, since it uses the outer size.
        if (config.center) window->centre();
        impl_->windows.emplace(config.label, window);
        return window;
    }

    Result<void> set_menu(const Menu& menu) override {
        {
            std::lock_guard hold(impl_->mutex);
            // A refused menu is not recorded, and the one installed before stays in place.
            if (impl_->menu_fails) return fail("the headless backend refuses the menu");
            impl_->menu = menu;
        }
        impl_->record({}, "menu");
        return {};
    }

    Result<void> set_default_menu(const std::string& product_name) override {
        impl_->record({}, "default_menu", product_name);
        return {};
    }

    // Returns at once with the scripted answer instead of waiting for a user. The dialog is kept
    // whole for dialogs(), and its message also goes into the requests.
    bool show_message(const MessageDialog& dialog) override {
        bool chosen = false;
        {
            std::lock_guard hold(impl_->mutex);
            impl_->dialogs.push_back(dialog);
            if (!impl_->dialog_answers.empty()) {
                chosen = impl_->dialog_answers.front();
                impl_->dialog_answers.pop_front();
            }
        }
        impl_->record({}, "dialog", dialog.message);
        return chosen;
    }

    Result<void> open(const std::string& url_or_path) override {
        Result<void> result;
        {
            std::lock_guard hold(impl_->mutex);
            // Kept even when the scripted result is a failure, so opened_urls() lists attempts,
            // not successes.
            impl_->opened.push_back(url_or_path);
            if (!impl_->opener_results.empty()) {
                result = impl_->opener_results.front();
                impl_->opener_results.pop_front();
            }
        }
        impl_->record({}, "open", url_or_path);
        return result;
    }

    // Joins the scripted base and the identifier: "/data" and "demo" give "/data/demo". No
    // directory is created or checked. An unset base is reported as a failure.
    Result<std::string> app_data_dir(const std::string& identifier) override {
        std::lock_guard hold(impl_->mutex);
        if (!impl_->app_data_dir) return fail("no application-data directory");
        return *impl_->app_data_dir + "/" + identifier;
    }

    Result<std::string> app_config_dir(const std::string& identifier) override {
        std::lock_guard hold(impl_->mutex);
        if (!impl_->config_dir) return fail("no configuration directory");
        return *impl_->config_dir + "/" + identifier;
    }

    Result<std::string> download_dir() override {
        std::lock_guard hold(impl_->mutex);
        if (!impl_->download_dir) return fail("no Downloads folder");
        return *impl_->download_dir;
    }

    std::chrono::system_clock::time_point now() override {
        std::lock_guard hold(impl_->mutex);
        // A time set by the test stands still until the test sets another.
        return impl_->now.value_or(std::chrono::system_clock::now());
    }

    // Returns immediately, because the test drives the loop itself through run_pending and
    // wait_until.
    void run() override {}

    // Starts no process; it sets a flag and records the executable for the test to check.
    Result<void> relaunch(const std::string& executable) override {
        {
            std::lock_guard hold(impl_->mutex);
            impl_->restarted = true;
        }
        impl_->record({}, "restart", executable);
        return {};
    }

    // Returns to its caller, unlike a real exit, so the code after the call still runs. A later
    // call replaces the stored code.
    void exit_process(int code) override {
        {
            std::lock_guard hold(impl_->mutex);
            impl_->exit_code = code;
        }
        impl_->record({}, "exit", std::to_string(code));
    }

    // Throwing meets the promise not to return without blocking the test thread. run_pending lets
    // this exception through, so it reaches the test.
    [[noreturn]] void park_forever() override { throw RestartRequested{}; }

private:
    std::shared_ptr<Harness::Impl> impl_;
};

}  // namespace

// As a native toolkit does, a destroyed window reports its end, and the last one's end
// reports that no window is left.
void Harness::Impl::window_destroyed(const std::string& label) {
    // Removed before the event goes out, so a handler that looks finds the window gone and may
    // create another with the same label.
    windows.erase(std::string(label));
    if (!events) return;
    WindowEvent destroyed;
    destroyed.kind = WindowEvent::Kind::Destroyed;
    events->window_event(label, destroyed);
    // Both conditions are read after the handler has run: it may have opened a new window, in
    // which case this was not the last one, or destroyed the backend, which sets `events` to null.
    if (windows.empty() && events) events->last_window_closed();
}

Harness::Harness() : impl_(std::make_shared<Impl>()) {}
// The application's handlers usually hold App handles, so the core would never go by
// itself: the end of the harness is the end of the application.
Harness::~Harness() {
    // The teardown comes before the windows are dropped, so the core can still reach them while it
    // shuts down.
    std::shared_ptr<detail::AppCore> core = impl_->core.lock();
    if (core) core->teardown();
    std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows;
    // Swapped out first so that the shared map is already empty while the windows are being
    // destroyed.
    windows.swap(impl_->windows);
    windows.clear();
    // A dropped completion still tells its caller, who may post again: drain until quiet.
    for (;;) {
        // Outlives the locked scope, so the tasks are destroyed, without being run, after the
        // mutex is free. Whatever their destruction queues is picked up by the next pass, and the
        // loop ends when a pass finds nothing.
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard hold(impl_->mutex);
            dropped.swap(impl_->posted);
            for (auto& done : impl_->held_completions) dropped.push_back(std::move(done));
            impl_->held_completions.clear();
        }
        if (dropped.empty()) break;
    }
}

std::unique_ptr<Backend> Harness::backend() {
    return std::make_unique<HeadlessBackend>(impl_);
}

void Harness::set_now(std::chrono::system_clock::time_point now) {
    std::lock_guard hold(impl_->mutex);
    impl_->now = now;
}
void Harness::set_app_data_dir(std::optional<std::string> dir) {
    std::lock_guard hold(impl_->mutex);
    impl_->app_data_dir = std::move(dir);
}
void Harness::set_config_dir(std::optional<std::string> dir) {
    std::lock_guard hold(impl_->mutex);
    impl_->config_dir = std::move(dir);
}
void Harness::set_download_dir(std::optional<std::string> dir) {
    std::lock_guard hold(impl_->mutex);
    impl_->download_dir = std::move(dir);
}
// Turning this off affects later completions; those already held stay until complete_held_scripts
// is called.
void Harness::hold_script_completions(bool hold) {
    std::lock_guard lock(impl_->mutex);
    impl_->hold_completions = hold;
}
// Moves the held completions behind the tasks already queued, in their original order, and returns
// how many there were. They do not run here: run_pending or wait_until must follow.
std::size_t Harness::complete_held_scripts() {
    std::size_t count = 0;
    {
        std::lock_guard lock(impl_->mutex);
        count = impl_->held_completions.size();
        for (auto& done : impl_->held_completions) impl_->posted.push_back(std::move(done));
        impl_->held_completions.clear();
    }
    impl_->posted_cv.notify_all();
    return count;
}
void Harness::set_post_fails(bool fails) {
    std::lock_guard hold(impl_->mutex);
    impl_->post_fails = fails;
}
void Harness::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard hold(impl_->mutex);
    impl_->monitors = std::move(monitors);
}
// Applies to windows created afterwards; for an open one, change the state that window() returns.
void Harness::set_theme(Theme theme) {
    std::lock_guard hold(impl_->mutex);
    impl_->theme = theme;
}
void Harness::set_outer_extra(PhysicalSize frame) {
    std::lock_guard hold(impl_->mutex);
    impl_->outer_extra = frame;
}
void Harness::set_menu_fails(bool fails) {
    std::lock_guard hold(impl_->mutex);
    impl_->menu_fails = fails;
}
void Harness::set_window_creation_fails(bool fails) {
    std::lock_guard hold(impl_->mutex);
    impl_->window_creation_fails = fails;
}
// Appends to the answers still waiting: queueing true and then false answers the next two dialogs
// in that order, and a third gets the default false.
void Harness::queue_dialog_answers(std::vector<bool> answers) {
    std::lock_guard hold(impl_->mutex);
    impl_->dialog_answers.insert(impl_->dialog_answers.end(), answers.begin(), answers.end());
}
void Harness::queue_opener_results(std::vector<Result<void>> results) {
    std::lock_guard hold(impl_->mutex);
    impl_->opener_results.insert(impl_->opener_results.end(), results.begin(), results.end());
}

// The handler is installed before ready so that it is in place for whatever ready triggers. The
// tasks queued by then are run before returning.
void Harness::start(const App& app, RunEventHandler handler) {
    app.core().set_run_handler(std::move(handler));
    app.core().ready();
    run_pending();
}

// Runs tasks until the queue is empty, including those that running tasks add, so a task that
// always posts itself again would keep this from returning. The lock covers just the removal: a
// task may post, or call the harness, without deadlock.
void Harness::run_pending() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard hold(impl_->mutex);
            if (impl_->posted.empty()) return;
            task = std::move(impl_->posted.front());
            impl_->posted.pop_front();
        }
        try {
            task();
        } catch (const RestartRequested&) {
            // Tasks behind this one stay queued and run at the next call.
            throw;
        } catch (...) {
            // One failing task is reported and does not stop those after it.
            detail::report_exception("a posted task", std::current_exception());
        }
    }
}

// Runs the queue, then tests the predicate without the lock, so the predicate may call requests()
// and similar. It is tested at least once, even with a zero timeout. The steady clock keeps
// set_now out of the deadline, which can be overrun by a slice or by a long task.
bool Harness::wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        run_pending();
        if (predicate()) return true;
        std::unique_lock hold(impl_->mutex);
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Woken by the next post; the slice also lets a predicate on other state come true.
        impl_->posted_cv.wait_for(hold, std::chrono::milliseconds(5), [&] { return !impl_->posted.empty(); });
    }
}

std::size_t Harness::pending() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->posted.size();
}

// The reference points into the live window, so do not keep it past the window's destruction. An
// unknown label throws instead of creating an entry.
WindowState& Harness::window(const std::string& label) {
    auto found = impl_->windows.find(label);
    if (found == impl_->windows.end()) throw std::out_of_range("no headless window " + label);
    return found->second->state;
}

bool Harness::has_window(const std::string& label) const {
    return impl_->windows.contains(label);
}

namespace {

// Null for an unknown label. The pointer leads into the window's own state and is good while that
// window lives.
WindowConfig* config_of(Harness::Impl& impl, const std::string& label) {
    auto found = impl.windows.find(label);
    return found == impl.windows.end() ? nullptr : &found->second->state.config;
}

}  // namespace

// Pending tasks run first, so a window whose creation was posted is already there. Just the
// verdict is returned; the window's recorded URL does not change. An unknown window is treated
// like one without a handler.
bool Harness::navigate(const std::string& label, const std::string& url) {
    run_pending();
    auto* config = config_of(*impl_, label);
    return navigation_allowed(config ? config->on_navigation : NavigationHandler{}, url);
}

NewWindowResponse Harness::new_window(const std::string& label, const std::string& url, WindowFeatures features) {
    run_pending();
    auto* config = config_of(*impl_, label);
    // With no handler to ask, the answer is Allow even for a URL that does not parse; once there
    // is a handler, such a URL is denied without calling it.
    if (!config || !config->on_new_window) return NewWindowResponse::Allow;
    auto parsed = Url::parse(url);
    if (!parsed) return NewWindowResponse::Deny;
    return config->on_new_window(*parsed, features);
}

bool Harness::download_requested(const std::string& label, const std::string& url, std::string& destination) {
    run_pending();
    auto* config = config_of(*impl_, label);
    if (!config || !config->on_download) return true;
    auto parsed = Url::parse(url);
    if (!parsed) return false;
    // The handler gets a pointer to the caller's string, so a path it writes there is visible to
    // the test afterwards.
    DownloadEvent event{DownloadEvent::Requested{*parsed, &destination}};
    return config->on_download(WebviewWindow{}, event);
}

// Follows the same rules as download_requested: true without a handler, false for a URL that does
// not parse, otherwise the handler's own answer.
bool Harness::download_finished(const std::string& label, const std::string& url, std::optional<std::string> path,
                                bool success) {
    run_pending();
    auto* config = config_of(*impl_, label);
    if (!config || !config->on_download) return true;
    auto parsed = Url::parse(url);
    if (!parsed) return false;
    DownloadEvent event{DownloadEvent::Finished{*parsed, std::move(path), success}};
    return config->on_download(WebviewWindow{}, event);
}

void Harness::page_load(const std::string& label, const std::string& url, PageLoadEvent event) {
    run_pending();
    auto found = impl_->windows.find(label);
    if (found == impl_->windows.end()) return;
    // Updated before the handler runs and even when there is none, so url() reports the new page
    // in either case.
    found->second->state.url = url;
    // Copied because the handler may destroy the window, and with it the configuration that holds
    // the original.
    auto handler = found->second->state.config.on_page_load;
    if (auto parsed = Url::parse(url); handler && parsed) handler(WebviewWindow{}, *parsed, event);
}

namespace {

// Runs the queue before the event, so the application has settled when it arrives. Tasks posted by
// the event itself wait for the next run_pending. After the backend is gone the event is dropped
// silently.
template <class F>
void raise(Harness& harness, Harness::Impl& impl, F event) {
    harness.run_pending();
    if (impl.events) event(*impl.events);
}

}  // namespace

void Harness::window_event(const std::string& label, const WindowEvent& event) {
    raise(*this, *impl_, [&](BackendEvents& e) { e.window_event(label, event); });
}

// Raises the event and nothing more; the window stays until the application destroys it.
void Harness::close_requested(const std::string& label) {
    WindowEvent close;
    close.kind = WindowEvent::Kind::CloseRequested;
    window_event(label, close);
}

void Harness::menu(const std::string& id) {
    raise(*this, *impl_, [&](BackendEvents& e) { e.menu_event(id); });
}

void Harness::opened(std::vector<std::string> urls) {
    raise(*this, *impl_, [&](BackendEvents& e) { e.opened(std::move(urls)); });
}

void Harness::reopen(bool has_visible_windows) {
    raise(*this, *impl_, [&](BackendEvents& e) { e.reopen(has_visible_windows); });
}

// Sends the event regardless of how many windows are open; destroying the last window sends it
// without this call.
void Harness::last_window_closed() {
    raise(*this, *impl_, [&](BackendEvents& e) { e.last_window_closed(); });
}

void Harness::termination_requested() {
    raise(*this, *impl_, [&](BackendEvents& e) { e.termination_requested(); });
}

// The reply passes to the application, which may answer during the call or later from a posted
// task. If no backend is attached, it is discarded without being called.
void Harness::invoke(InvokeRequest request, InvokeReply reply) {
    raise(*this, *impl_, [&](BackendEvents& e) { e.invoke(std::move(request), std::move(reply)); });
}

// Returns a copy in the order carried out, so it does not change under the caller. Requests of the
// application as a whole have an empty label.
std::vector<Request> Harness::requests() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->requests;
}

// Clears this list alone; dialogs, opened URLs, the menu and the exit code remain, as do the
// scripted answers.
void Harness::clear_requests() {
    std::lock_guard hold(impl_->mutex);
    impl_->requests.clear();
}

// Reports a menu that set_menu accepted. The default menu shows up in the requests but not here.
std::optional<Menu> Harness::menu_installed() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->menu;
}

std::vector<MessageDialog> Harness::dialogs() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->dialogs;
}

std::vector<std::string> Harness::opened_urls() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->opened;
}

// Empty until the application has asked to exit, which tells no exit apart from an exit with code
// 0.
std::optional<int> Harness::exit_code() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->exit_code;
}

bool Harness::restarted() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->restarted;
}

}  // namespace webshell::headless
