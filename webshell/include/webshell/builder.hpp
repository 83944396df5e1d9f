// Building the application: facilities, managed state, the program's handlers, the context.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "webshell/app_handle.hpp"
#include "webshell/error.hpp"
#include "webshell/run.hpp"
#include "webshell/state.hpp"
#include "webshell/window.hpp"

namespace webshell {

struct Context;

// The context the application was built from.
const Context& app_context(const App& app);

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

}  // namespace webshell
