// The event loop: run events, the program's handlers, leaving and restarting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "webshell/app_handle.hpp"
#include "webshell/error.hpp"
#include "webshell/window.hpp"

namespace webshell {

// Exit status with which app_restart leaves; an exit request carrying it cannot be prevented.
inline constexpr int RESTART_EXIT_CODE = std::numeric_limits<std::int32_t>::max();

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

// Runs the event loop; every run event reaches `handler` on the loop's thread. Never returns.
[[noreturn]] void app_run(App app, RunEventHandler handler);

}  // namespace webshell
