// The application core: managed state, the builder, run events and the exit path.
#include <cxxabi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app_core.hpp"
#include "text.hpp"

namespace webshell {

namespace detail {

// Rethrowing is the only way to read what an exception_ptr holds. A null pointer, or an exception
// not derived from std::exception, leaves the text at "unknown failure".
void report_exception(std::string_view where, const std::exception_ptr& failure) {
    std::string what = "unknown failure";
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "webshell: %.*s failed: %s\n", static_cast<int>(where.size()), where.data(), what.c_str());
    std::fflush(stderr);
}

std::string type_name(const std::type_info& info) {
    int status = 0;
    // The demangler allocates its answer with malloc, hence std::free as the deleter. When it
    // fails, the mangled name is returned instead.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(info.name(), nullptr, nullptr, &status),
                                                    std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(info.name());
}

// The first value registered for a type stays: a second one is refused with false, never swapped
// in, so pointers handed out by find keep naming the current value until clear.
bool StateRegistry::manage(std::type_index type, const std::string& name, std::shared_ptr<void> value) {
    std::unique_lock hold(mutex_);
    if (values_.contains(type)) {
        // Released before the write to stderr, so that slow output does not hold up threads that
        // read state.
        hold.unlock();
        std::fprintf(stderr, "state already managed: %s\n", name.c_str());
        std::fflush(stderr);
        return false;
    }
    values_.emplace(type, std::move(value));
    return true;
}

std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
    std::shared_lock hold(mutex_);
    auto found = values_.find(type);
    return found == values_.end() ? nullptr : found->second;
}

void StateRegistry::clear() {
    // Declared outside the inner block so that the values outlive the lock and are destroyed only
    // once it is released.
    std::unordered_map<std::type_index, std::shared_ptr<void>> gone;
    {
        std::unique_lock hold(mutex_);
        gone.swap(values_);
    }
}

bool manage_erased(AppCore& core, std::type_index type, const std::string& name, std::shared_ptr<void> value) {
    return core.state().manage(type, name, std::move(value));
}

std::shared_ptr<void> state_erased(AppCore& core, std::type_index type, std::string_view name) {
    auto value = core.state().find(type);
    if (!value) {
        // A handler that reaches for state nobody registered is a programming error that no
        // answer could make right; carrying on would dereference nothing.
        std::fprintf(stderr, "state not managed: %.*s (register it before the application uses it)\n",
                     static_cast<int>(name.size()), name.data());
        std::fflush(stderr);
        std::abort();
    }
    return value;
}

// ---- The core ----------------------------------------------------------------------------

AppCore::AppCore(Context context, std::unique_ptr<Backend> backend)
    : context_(std::move(context)), backend_(std::move(backend)) {}

// The facilities go before the backend: their hooks may still hold windows of it.
AppCore::~AppCore() {
    {
        std::unique_lock hold(windows_mutex_);
        // Window handles elsewhere may still share these slots, so each is marked dead before the
        // table lets go of it.
        for (auto& [label, slot] : windows_) slot->alive = false;
        windows_.clear();
    }
    facilities_.clear();
}

// The shared pointer keeps the slot itself valid after the lock is released, but not the window:
// the slot may leave the table at once, which its alive flag then shows.
std::shared_ptr<WindowSlot> AppCore::find_window(std::string_view label) const {
    std::shared_lock hold(windows_mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
}

// Returns a snapshot, in label order, so that callers can go through the windows without the lock
// while others are added or removed.
std::vector<std::shared_ptr<WindowSlot>> AppCore::windows() const {
    std::shared_lock hold(windows_mutex_);
    std::vector<std::shared_ptr<WindowSlot>> all;
    all.reserve(windows_.size());
    for (const auto& [label, slot] : windows_) all.push_back(slot);
    return all;
}

bool AppCore::add_window(const std::shared_ptr<WindowSlot>& slot) {
    std::unique_lock hold(windows_mutex_);
    // emplace leaves an existing entry alone, so a label already in use gives false and the first
    // window keeps it.
    return windows_.emplace(slot->label, slot).second;
}

void AppCore::remove_window(const std::string& label) {
    // Holds the slot past the erase, for two reasons: the handlers and the native window are let
    // go outside the lock, where their destructors may use the table again, and the label argument
    // may be the slot's own string.
    std::shared_ptr<WindowSlot> gone;
    {
        std::unique_lock hold(windows_mutex_);
        auto found = windows_.find(label);
        // An unknown label is not an error: closing a window can get here twice, once through the
        // Destroyed event and once from close_window.
        if (found == windows_.end()) return;
        gone = found->second;
        windows_.erase(found);
    }
    gone->alive = false;
    gone->handlers.clear();
    gone->backend.reset();
}

std::vector<InitScript> AppCore::page_scripts() {
    auto scripts = bridge_page_scripts(*this);
    for (const auto& facility : facilities_) {
        auto more = facility->page_scripts();
        scripts.insert(scripts.end(), more.begin(), more.end());
    }
    return scripts;
}

// One event object passes through every facility and then the program's handler, so a mark that
// one of them leaves on it, such as a prevented exit, is there for the caller to read afterwards.
// An exception is reported and does not keep the event from the next listener.
void AppCore::deliver(RunEvent& event) {
    App app = handle();
    for (const auto& facility : facilities_) {
        try {
            facility->on_run_event(app, event);
        } catch (...) {
            report_exception(detail::cat("the run-event hook of ", facility->name()), std::current_exception());
        }
    }
    if (!run_handler_) return;
    try {
        run_handler_(app, event);
    } catch (...) {
        report_exception("the run-event handler", std::current_exception());
    }
}

void AppCore::ready() {
    if (!setup_done_) {
        // Set before the hook runs, so a nested call to ready cannot start the setup a second
        // time.
        setup_done_ = true;
        Result<void> setup;
        // Without a hook the default result stands, which counts as success.
        if (setup_hook_) setup = call_guarded<void>([this] { return setup_hook_(handle()); });
        if (!setup) {
            std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().display().c_str());
            std::fflush(nullptr);
            // Nothing that the setup hook left half-built can be trusted to unwind, so the
            // process ends here rather than through the loop's clean-up.
            std::_Exit(1);
        }
    }
    RunEvent event{RunEvent::Ready{}};
    deliver(event);
}

// Listeners run in a fixed order: facilities, the window's own handlers, then the run event. The
// core acts on the event itself only after that. No lock is held meanwhile, so a listener may look
// up, add or remove windows.
void AppCore::window_event(const std::string& label, const WindowEvent& event) {
    auto slot = find_window(label);
    // Events that arrive after the slot has left the table are dropped here.
    if (!slot) return;
    App app = handle();
    WebviewWindow window(slot);
    for (const auto& facility : facilities_) {
        try {
            facility->on_window_event(app, window, event);
        } catch (...) {
            report_exception(detail::cat("the window-event hook of ", facility->name()), std::current_exception());
        }
    }
    // A copy: a handler may register another one while it runs.
    auto handlers = slot->handlers;
    for (const auto& handler : handlers) {
        try {
            handler(event);
        } catch (...) {
            report_exception("a window-event handler", std::current_exception());
        }
    }
    RunEvent run_event{RunEvent::Window{label, event}};
    deliver(run_event);

    // Read after the listeners have run, so that a hook or handler can still keep the window open.
    if (event.kind == WindowEvent::Kind::CloseRequested && !event.close_prevented()) close_window(slot);
    // The slot leaves the table last, so listeners to Destroyed can still find the window by its
    // label.
    if (event.kind == WindowEvent::Kind::Destroyed) remove_window(label);
}

void AppCore::close_window(const std::shared_ptr<WindowSlot>& slot) {
    // Kept alive across destroy(): the backend may raise Destroyed and the last-window
    // event from inside it, which drop the slot from the table.
    auto native = slot->backend;
    if (native) native->destroy();
    // Covers a backend that raised no Destroyed event from destroy(); if it did, the label is
    // already gone and this does nothing.
    remove_window(slot->label);
}

// The dedicated handler comes first, then the same id goes out as a run event, even when the
// handler threw.
void AppCore::menu_event(const std::string& id) {
    if (menu_handler_) {
        try {
            menu_handler_(handle(), id);
        } catch (...) {
            report_exception("the menu-event handler", std::current_exception());
        }
    }
    RunEvent event{RunEvent::Menu{id}};
    deliver(event);
}

void AppCore::last_window_closed() {
    // No code marks an exit that nobody asked for with a status; it can be prevented, and
    // otherwise ends the process with 0.
    handle_exit_request(std::nullopt);
}

void AppCore::termination_requested() {
    // Passes an explicit 0, so listeners can tell this request from the closing of the last
    // window, though both end with the same status.
    handle_exit_request(0);
}

void AppCore::opened(std::vector<std::string> urls) {
    RunEvent event{RunEvent::Opened{std::move(urls)}};
    deliver(event);
}

void AppCore::reopen(bool has_visible_windows) {
    RunEvent event{RunEvent::Reopen{has_visible_windows}};
    deliver(event);
}

void AppCore::invoke(InvokeRequest request, InvokeReply reply) {
    try {
        // The reply moves into the bridge with the request, so an exception that gets out is only
        // reported here, not answered.
        bridge_invoke(*this, std::move(request), std::move(reply));
    } catch (...) {
        report_exception("a page message", std::current_exception());
    }
}

void AppCore::teardown() {
    // What goes below may hold the last handles on this core.
    auto self = shared_from_this();
    // The table is emptied under the lock but its windows are released after it, so that
    // destructors which look up windows find an empty table instead of a held lock.
    decltype(windows_) windows;
    {
        std::unique_lock hold(windows_mutex_);
        windows.swap(windows_);
    }
    for (auto& [label, slot] : windows) {
        slot->alive = false;
        slot->handlers.clear();
        slot->backend.reset();
    }
    windows.clear();
    // Moved to a local first: while the facilities are being destroyed, anything that walks
    // facilities_ sees an empty list. Managed state goes after them, so their destructors can
    // still look it up.
    auto facilities = std::move(facilities_);
    facilities_.clear();
    facilities.clear();
    state_.clear();
    // The handlers live on in locals until the function returns, so whatever they captured is
    // destroyed when the members are already empty. The handle taken at the top is declared first
    // and therefore goes last.
    MenuEventHandler menu = std::move(menu_handler_);
    SetupHook setup = std::move(setup_hook_);
    RunEventHandler run = std::move(run_handler_);
    menu_handler_ = nullptr;
    setup_hook_ = nullptr;
    run_handler_ = nullptr;
}

// Runs in two stages: ExitRequested, which listeners may prevent, then Exit, which they may not.
// With code 3 the process ends with status 3, with no code it ends with 0. Every normal way out of
// the application comes through here.
void AppCore::handle_exit_request(std::optional<int> code) {
    if (exiting_) return;
    RunEvent request{RunEvent::ExitRequested{code}};
    deliver(request);
    // An absent code never equals the restart code. A restart is announced like any other exit,
    // but a listener's refusal does not stop it.
    const bool restart = code == RESTART_EXIT_CODE;
    if (!restart && std::get<RunEvent::ExitRequested>(request.kind).prevented()) return;

    // Set only once the request has passed, so a prevented exit can be asked for again, while
    // requests made by listeners to Exit are ignored.
    exiting_ = true;
    RunEvent exit{RunEvent::Exit{}};
    deliver(exit);
    const int status = code.value_or(0);
    if (restart) {
        // The new process is started only after the listeners have dealt with Exit. If that fails,
        // the failure is reported and this process still ends with the restart code.
        auto relaunched =
            executable_path_.empty() ? fail("the executable's path is unknown") : backend_->relaunch(executable_path_);
        if (!relaunched) {
            std::fprintf(stderr, "webshell: cannot start the application again: %s\n",
                         relaunched.error().display().c_str());
            std::fflush(stderr);
        }
    }
    backend_->exit_process(status);
}

}  // namespace detail

// ---- Builder -----------------------------------------------------------------------------

struct Builder::Pending {
    // The order here is the order in which facilities are prepared, initialised and given events.
    std::vector<std::unique_ptr<Facility>> facilities;
    // Kept as a list until build creates the core whose registry takes the values over.
    std::vector<std::tuple<std::type_index, std::string, std::shared_ptr<void>>> state;
    MenuEventHandler menu_handler;
    SetupHook setup;
};

Builder::Builder() : pending_(std::make_unique<Pending>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

// A facility with a name already present takes the earlier one's place in the list, so replacing
// one does not change the order of the others. A null facility is ignored.
Builder& Builder::plugin(std::unique_ptr<Facility> facility) {
    if (!facility) return *this;
    for (auto& present : pending_->facilities) {
        if (present->name() == facility->name()) {
            present = std::move(facility);
            return *this;
        }
    }
    pending_->facilities.push_back(std::move(facility));
    return *this;
}

bool Builder::manage_erased(std::type_index type, std::string name, std::shared_ptr<void> value) {
    // Applies the registry's own rule early, the first value of a type wins, so the caller learns
    // of a duplicate now and build meets none.
    for (const auto& [present, present_name, v] : pending_->state) {
        if (present == type) {
            std::fprintf(stderr, "state already managed: %s\n", name.c_str());
            std::fflush(stderr);
            return false;
        }
    }
    pending_->state.emplace_back(type, std::move(name), std::move(value));
    return true;
}

Builder& Builder::on_menu_event(MenuEventHandler handler) {
    pending_->menu_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    pending_->setup = std::move(hook);
    return *this;
}

namespace {

bool on_process_main_thread() {
    // On Linux only the thread that started the process has a thread id equal to the process id.
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

// Read once at start: after an update has replaced the bundle, /proc/self/exe names a
// deleted file, while the path it had at start names the new executable.
std::string running_executable() {
    std::error_code failed;
    auto path = std::filesystem::read_symlink("/proc/self/exe", failed);
    // An empty path is not fatal to the build; it only makes a later restart report that it cannot
    // relaunch.
    return failed ? std::string() : path.string();
}

}  // namespace

Result<App> Builder::build(Context context, std::unique_ptr<Backend> backend) {
    if (!on_process_main_thread()) return fail("the application can only be built on the process's main thread");
    if (!backend) return fail("no platform backend was given");
    if (!pending_) return fail("this builder has already built its application");
    auto pending = std::move(pending_);
    pending_ = std::make_unique<Pending>();

    auto core = std::make_shared<detail::AppCore>(std::move(context), std::move(backend));
    // State goes in before any facility is prepared, so their hooks can already look it up.
    for (auto& [type, name, value] : pending->state) core->state().manage(type, name, std::move(value));
    core->set_menu_handler(std::move(pending->menu_handler));
    core->set_setup_hook(std::move(pending->setup));
    core->set_executable_path(running_executable());
    App app(core);

    // Installed before they are prepared, so that one facility's initialisation already
    // sees the whole list (the updater is looked up by name).
    core->set_facilities(std::move(pending->facilities));
    // Before the toolkit: a later launch that only hands over to the running instance
    // leaves from here, without paying for a display connection or a web context.
    for (const auto& facility : core->facilities()) {
        // Runs in list order, and the first error or exception ends the build with that error,
        // leaving later facilities unprepared.
        auto prepared = detail::call_guarded<void>([&] { return facility->prepare(app); });
        if (!prepared) return std::unexpected(prepared.error());
    }

    if (auto loop = core->backend().init(*core, core->context()); !loop) return std::unexpected(loop.error());
    if (auto menu = core->backend().set_default_menu(core->context().config.product_name); !menu)
        return std::unexpected(menu.error());

    // A second pass, made once the backend is up, so initialize may rely on the event loop and on
    // every facility having been prepared.
    for (const auto& facility : core->facilities()) {
        const auto& sections = core->context().config.plugins;
        auto section = sections.find(std::string(facility->name()));
        // A facility without a section in the configuration gets a null pointer, not an empty
        // object. Otherwise the pointer refers to the core's own context.
        const nlohmann::json* settings = section == sections.end() ? nullptr : &section->second;
        auto initialised = detail::call_guarded<void>([&] { return facility->initialize(app, settings); });
        if (!initialised) return std::unexpected(initialised.error());
    }
    return app;
}

// ---- Running and leaving -----------------------------------------------------------------

void app_run(App app, RunEventHandler handler) {
    auto& core = app.core();
    // Must precede run(), or events raised as the loop starts would miss the program's handler.
    core.set_run_handler(std::move(handler));
    core.backend().run();
    // A backend whose loop comes back has nothing left to run.
    std::fflush(nullptr);
    // _Exit runs no destructors or atexit handlers and need not flush stdio, hence the flush just
    // before it.
    std::_Exit(0);
}

void app_exit(const App& app, int code) {
    auto& core = app.core();
    // The queued task holds only a weak pointer, so a pending exit does not keep the core alive;
    // if the core is gone by then, the task does nothing.
    std::weak_ptr<detail::AppCore> weak = core.weak_from_this();
    bool posted = core.backend().post([weak, code] {
        if (auto alive = weak.lock()) alive->handle_exit_request(code);
    });
    // When the loop takes no more tasks, the process ends directly, and listeners see neither
    // ExitRequested nor Exit.
    if (!posted) core.backend().exit_process(code);
}

void app_restart(const App& app) {
    auto& core = app.core();
    if (core.on_main_thread()) {
        // Posting and then parking would stop the very loop that must run the exit path.
        core.handle_exit_request(RESTART_EXIT_CODE);
    } else {
        app_exit(app, RESTART_EXIT_CODE);
    }
    // A caller on another thread waits here while the main thread runs the exit path, so code
    // after app_restart never runs.
    core.backend().park_forever();
    std::abort();  // unreachable: a backend's park never comes back
}

std::chrono::system_clock::time_point app_now(const App& app) {
    return app.core().backend().now();
}

const Context& app_context(const App& app) {
    return app.core().context();
}

}  // namespace webshell
