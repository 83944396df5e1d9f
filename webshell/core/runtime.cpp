// The task runtime: a few worker threads for app_spawn and a pool for blocking work that
// grows with demand and shrinks when idle.
#include <chrono>
#include <system_error>
#include <thread>

#include "app_core.hpp"
#include "text.hpp"

namespace webshell::detail {

// State shared by a group of threads and their submitters; everything below the two limits is
// touched only under `mutex`. Each thread holds its own shared_ptr, so the state outlives the
// TaskRuntime while a detached thread still needs it.
struct TaskRuntime::Pool {
    Pool(std::size_t max, std::optional<std::chrono::seconds> idle) : max_threads(max), idle_timeout(idle) {}

    const std::size_t max_threads;
    const std::optional<std::chrono::seconds> idle_timeout;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::size_t threads = 0;
    // Threads inside the wait in work, including those already notified that have not yet got the
    // mutex back.
    std::size_t idle = 0;
    bool stopping = false;
};

namespace {

// An exception leaving a detached thread would end the process, so it is reported here and the
// thread goes on.
void run_task(std::function<void()>& task) {
    try {
        task();
    } catch (...) {
        report_exception("a task", std::current_exception());
    }
}

void work(const std::shared_ptr<TaskRuntime::Pool>& pool) {
    std::unique_lock hold(pool->mutex);
    for (;;) {
        ++pool->idle;
        auto has_work = [&] { return pool->stopping || !pool->tasks.empty(); };
        bool woken = true;
        if (pool->idle_timeout)
            woken = pool->wake.wait_for(hold, *pool->idle_timeout, has_work);
        else
            pool->wake.wait(hold, has_work);
        --pool->idle;
        // `woken` is false only if the queue was still empty at the timeout, so a retiring thread
        // leaves no task behind.
        if (pool->stopping || !woken) {
            --pool->threads;
            return;
        }
        auto task = std::move(pool->tasks.front());
        pool->tasks.pop_front();
        // Tasks run without the lock, so they can run side by side and submit further tasks
        // without deadlock.
        hold.unlock();
        run_task(task);
        task = nullptr;  // whatever the task holds goes before the thread waits again
        hold.lock();
    }
}

Result<void> submit(const std::shared_ptr<TaskRuntime::Pool>& pool, std::function<void()> task) {
    std::unique_lock hold(pool->mutex);
    if (pool->stopping) return fail("the task runtime has stopped");
    pool->tasks.push_back(std::move(task));
    // A new thread only when the waiting tasks outnumber the idle threads; counting idle
    // threads alone would let two quick submissions share one waker.
    if (pool->tasks.size() > pool->idle && pool->threads < pool->max_threads) {
        try {
            std::thread(work, pool).detach();
            ++pool->threads;
        } catch (const std::system_error& e) {
            // With other threads alive the task stays queued for them; with none, nobody would run
            // it. The lock is held since the push, so pop_back removes this very task.
            if (pool->threads == 0) {
                pool->tasks.pop_back();
                return fail(detail::cat("cannot start a thread for the task: ", e.what()));
            }
        }
    }
    hold.unlock();
    pool->wake.notify_one();
    return {};
}

}  // namespace

// No thread starts here, only on submission. The four workers, once started, stay until the
// runtime stops; blocking threads have no practical cap and retire after ten idle seconds.
TaskRuntime::TaskRuntime()
    : workers_(std::make_shared<Pool>(4, std::nullopt)),
      blocking_(std::make_shared<Pool>(std::numeric_limits<std::size_t>::max(), std::chrono::seconds(10))) {}

TaskRuntime::~TaskRuntime() {
    for (const auto& pool : {workers_, blocking_}) {
        // Destroying a task may run code that submits again, which takes the same mutex.
        std::deque<std::function<void()>> dropped;  // released outside the lock
        {
            std::lock_guard hold(pool->mutex);
            pool->stopping = true;
            dropped.swap(pool->tasks);
        }
        pool->wake.notify_all();
    }
}

Result<void> TaskRuntime::spawn(std::function<void()> task) {
    return submit(workers_, std::move(task));
}

Result<void> TaskRuntime::spawn_blocking(std::function<void()> task) {
    return submit(blocking_, std::move(task));
}

Result<void> spawn_blocking_erased(AppCore& core, std::function<void()> task) {
    return core.runtime().spawn_blocking(std::move(task));
}

}  // namespace webshell::detail

namespace webshell {

bool app_on_main_thread(const App& app) {
    return app.core().on_main_thread();
}

Result<void> app_spawn(const App& app, std::function<void()> task) {
    return app.core().runtime().spawn(std::move(task));
}

}  // namespace webshell
