// Lock-guarded shared state. A holder that leaves by an exception marks the value
// unusable; any later locker stops the process with a message naming its own call site.
// The value is never repaired: state that a failed holder left half-changed is not trusted.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <source_location>
#include <utility>

namespace webshell {

[[noreturn]] inline void poisoned_lock_abort(const std::source_location& where) {
    std::fprintf(stderr, "lock poisoned by an earlier failure, met at %s:%u:%u (%s)\n", where.file_name(),
                 static_cast<unsigned>(where.line()), static_cast<unsigned>(where.column()), where.function_name());
    std::fflush(stderr);
    std::abort();
}

template <class T>
class Guarded {
public:
    class Guard {
    public:
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        friend class Guarded;
        explicit Guard(Guarded* owner) : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        int exceptions_at_entry_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Takes the lock; stops the process when an earlier holder failed while holding it.
    [[nodiscard]] Guard lock(std::source_location where = std::source_location::current()) {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            poisoned_lock_abort(where);
        }
        return Guard(this);
    }

    // Exchanges the whole value for `replacement` under the lock and returns the old one.
    T take(T replacement = T{}, std::source_location where = std::source_location::current()) {
        auto guard = lock(where);
        return std::exchange(*guard, std::move(replacement));
    }

    [[nodiscard]] bool is_poisoned() {
        std::lock_guard<std::mutex> hold(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace webshell
