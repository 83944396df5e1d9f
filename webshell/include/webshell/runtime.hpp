// The task run time: detached tasks on worker threads, and a pool for blocking work.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "webshell/app_handle.hpp"
#include "webshell/error.hpp"

namespace webshell {

// Whether the caller runs on the event loop's thread, which must never wait for the loop.
[[nodiscard]] bool app_on_main_thread(const App& app);

// Runs `task` detached on the runtime's worker threads.
Result<void> app_spawn(const App& app, std::function<void()> task);

namespace detail {
Result<void> spawn_blocking_erased(AppCore& core, std::function<void()> task);
}

// Runs `task` on the pool for blocking work; the future yields its result (or its exception).
template <class F>
auto app_spawn_blocking(const App& app, F task) -> Result<std::future<decltype(task())>> {
    using R = decltype(task());
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(task));
    auto future = packaged->get_future();
    auto started = detail::spawn_blocking_erased(app.core(), [packaged] { (*packaged)(); });
    if (!started) return std::unexpected(started.error());
    return future;
}

}  // namespace webshell
