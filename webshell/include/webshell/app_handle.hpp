// The handle on the running application that every part of the shell's interface takes.
//
// Threads: the event loop runs on the process's main thread, and every handler is called
// there. Requests may be made from any thread: on the main thread they are carried out at
// once, elsewhere they are posted to the loop. Requests answer whether they were carried out
// or posted; queries made from another thread wait for the main thread's answer (the main
// thread never waits on a worker).
#pragma once

#include <memory>
#include <utility>

namespace webshell {

namespace detail {
class AppCore;
struct WindowSlot;
}  // namespace detail

class Backend;

// A cheap, copyable handle on the running application; valid on every thread.
class App {
public:
    App() = default;
    explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    [[nodiscard]] detail::AppCore& core() const { return *core_; }
    explicit operator bool() const { return static_cast<bool>(core_); }

private:
    std::shared_ptr<detail::AppCore> core_;
};

}  // namespace webshell
