// The application's shared core: what every App handle and WebviewWindow points at.
// Private to webshell (the backends see it; programs do not).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "webshell/app.hpp"
#include "webshell/backend.hpp"

namespace webshell::detail {

// Writes one line on stderr about an exception caught at a boundary that it must not cross.
void report_exception(std::string_view where, const std::exception_ptr& failure);

// Managed state, once per type, readable from every thread.
class StateRegistry {
public:
    bool manage(std::type_index type, const std::string& name, std::shared_ptr<void> value);
    std::shared_ptr<void> find(std::type_index type) const;
    // Drops every value; they are destroyed outside the lock, as they may read state.
    void clear();

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// The pools behind app_spawn (a few workers) and app_spawn_blocking (grows on demand).
// Threads are detached and share the pool's state, so that the last App handle may go on
// any thread, a worker included, without a join on itself.
class TaskRuntime {
public:
    TaskRuntime();
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    Result<void> spawn(std::function<void()> task);
    Result<void> spawn_blocking(std::function<void()> task);

    struct Pool;

private:
    std::shared_ptr<Pool> workers_;
    std::shared_ptr<Pool> blocking_;
};

struct WindowSlot : std::enable_shared_from_this<WindowSlot> {
    WindowSlot(std::string window_label, std::weak_ptr<AppCore> owner)
        : label(std::move(window_label)), core(std::move(owner)) {}

    const std::string label;
    const std::weak_ptr<AppCore> core;
    // Main thread only: the native window while it lives, and the program's handlers.
    std::shared_ptr<WindowBackend> backend;
    std::vector<WindowEventHandler> handlers;
    // Readable anywhere: false once the window is gone.
    std::atomic<bool> alive{true};
};

class AppCore final : public BackendEvents, public std::enable_shared_from_this<AppCore> {
public:
    AppCore(Context context, std::unique_ptr<Backend> backend);
    ~AppCore() override;

    [[nodiscard]] App handle() { return App(shared_from_this()); }
    [[nodiscard]] bool on_main_thread() const { return backend_->on_main_thread(); }
    [[nodiscard]] Backend& backend() const { return *backend_; }

    const Context& context() const { return context_; }
    StateRegistry& state() { return state_; }
    TaskRuntime& runtime() { return runtime_; }
    const std::vector<std::unique_ptr<Facility>>& facilities() const { return facilities_; }
    const std::string& executable_path() const { return executable_path_; }

    // Set while the application is built (main thread, before the loop runs).
    void set_facilities(std::vector<std::unique_ptr<Facility>> facilities) { facilities_ = std::move(facilities); }
    void set_menu_handler(MenuEventHandler handler) { menu_handler_ = std::move(handler); }
    void set_setup_hook(SetupHook hook) { setup_hook_ = std::move(hook); }
    void set_run_handler(RunEventHandler handler) { run_handler_ = std::move(handler); }
    void set_executable_path(std::string path) { executable_path_ = std::move(path); }

    // Window table.
    std::shared_ptr<WindowSlot> find_window(std::string_view label) const;
    std::vector<std::shared_ptr<WindowSlot>> windows() const;
    bool add_window(const std::shared_ptr<WindowSlot>& slot);
    void remove_window(const std::string& label);

    // The shell's scripts for every page: the bridge's, then each facility's.
    std::vector<InitScript> page_scripts();

    // Main thread: facilities first, then the program's handler.
    void deliver(RunEvent& event);
    // Main thread: the exit request and, unless prevented, the exit itself.
    void handle_exit_request(std::optional<int> code);

    // Lets go of everything the program handed over: windows and their handlers, the
    // builder's handlers, managed state and facilities. These may hold App handles, which
    // would otherwise keep the core alive for good; a loop that ends without ending the
    // process (the headless one) calls it when it is torn down.
    void teardown();

    // Runs `task` on the main thread and hands back its answer: at once on the main thread,
    // else posted, with the calling thread waiting for the answer.
    template <class T>
    Result<T> on_main(std::function<Result<T>()> task);

    // BackendEvents
    void ready() override;
    void window_event(const std::string& label, const WindowEvent& event) override;
    void menu_event(const std::string& id) override;
    void last_window_closed() override;
    void termination_requested() override;
    void opened(std::vector<std::string> urls) override;
    void reopen(bool has_visible_windows) override;
    void invoke(InvokeRequest request, InvokeReply reply) override;

private:
    void close_window(const std::shared_ptr<WindowSlot>& slot);

    Context context_;
    std::unique_ptr<Backend> backend_;
    std::vector<std::unique_ptr<Facility>> facilities_;
    StateRegistry state_;
    TaskRuntime runtime_;
    std::string executable_path_;

    MenuEventHandler menu_handler_;
    SetupHook setup_hook_;
    RunEventHandler run_handler_;
    bool setup_done_ = false;
    bool exiting_ = false;

    mutable std::shared_mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<WindowSlot>, std::less<>> windows_;
};

// Calls `task`, turning an escaping exception into an error.
template <class T>
Result<T> call_guarded(const std::function<Result<T>()>& task) {
    try {
        return task();
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("unknown failure");
    }
}

template <class T>
Result<T> AppCore::on_main(std::function<Result<T>()> task) {
    if (on_main_thread()) return call_guarded<T>(task);
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto answer = promise->get_future();
    bool posted = backend_->post([promise, task = std::move(task)] { promise->set_value(call_guarded<T>(task)); });
    if (!posted) return fail("the event loop does not take requests");
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return fail("the event loop ended before answering");
    }
}

// The bridge between pages and the shell (bridge.cpp).
std::vector<InitScript> bridge_page_scripts(AppCore& core);
// The per-launch key that the bridge's page script sends with every message.
const std::string& bridge_invoke_key(AppCore& core);
void bridge_invoke(AppCore& core, InvokeRequest request, InvokeReply reply);

}  // namespace webshell::detail
