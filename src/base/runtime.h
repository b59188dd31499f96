// Task runner and cancellable timers shared by the commands and background tasks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"

namespace app_lib::runtime {

using Task = std::function<void()>;

// Runs tasks concurrently on a pool that grows whenever every worker is busy, up to `max_workers`
// (a few times the processors, so a task that waits for minutes, a sign-in or a download, delays no
// other one); beyond that tasks wait in a queue and start in the order given. Workers beyond
// `keep_idle` exit after `idle_timeout` without work. A task that throws is logged and ends; the
// worker goes on.
class TaskRunner {
public:
    // Four per processor, at least 16.
    static std::size_t default_max_workers();

    explicit TaskRunner(std::size_t keep_idle = 4, std::chrono::milliseconds idle_timeout = std::chrono::seconds(30),
                        std::size_t max_workers = default_max_workers());
    ~TaskRunner();  // Runs the queued tasks, then joins every worker.
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Safe from any thread, also from inside a task. Ignored once shutdown() has begun. Fails, with
    // the task dropped, when the worker it needs cannot be created.
    Status run(Task task) EXCLUDES(mutex_);
    // Waits for the queued and running tasks to finish and stops the workers. Never call it from a task.
    void shutdown() EXCLUDES(mutex_);

private:
    friend class Timers;  // its lock goes before this one

    void work() EXCLUDES(mutex_);

    const std::size_t keep_idle_;
    const std::chrono::milliseconds idle_timeout_;
    const std::size_t max_workers_;
    Mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_ GUARDED_BY(mutex_);
    std::map<std::thread::id, std::thread> threads_ GUARDED_BY(mutex_);
    std::vector<std::thread::id> finished_ GUARDED_BY(mutex_);  // workers that ended on idle, to be joined
    std::size_t workers_ GUARDED_BY(mutex_) = 0;
    std::size_t idle_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
};

// Blocks the calling thread for `duration`; never while it holds a lock.
void sleep_for(std::chrono::milliseconds duration);

// Runs `work` on a new thread named `name` (its first 15 bytes, all the kernel keeps), named before
// the work runs and before this returns; the error is the system's reason when no thread can be made.
Result<std::thread> start_named_thread(const std::string& name, std::function<void()> work);

using TimerId = std::uint64_t;

// One thread keeps the deadlines; a due timer's callback runs on the task runner, so a slow callback
// never holds up the others. Timers fire in deadline order.
class Timers {
public:
    using Clock = std::chrono::steady_clock;

    explicit Timers(TaskRunner& runner);
    ~Timers();  // Cancels what has not fired.
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;

    TimerId after(std::chrono::milliseconds delay, Task callback) EXCLUDES(mutex_);
    // True when the timer was still pending: its callback will then never run.
    bool cancel(TimerId id) EXCLUDES(mutex_);

private:
    void loop() EXCLUDES(mutex_);

    TaskRunner& runner_;
    // Due callbacks are handed to the runner under this lock, so it goes before the runner's.
    Mutex mutex_ ACQUIRED_BEFORE(TaskRunner::mutex_);
    std::condition_variable changed_;
    std::multimap<Clock::time_point, TimerId> deadlines_ GUARDED_BY(mutex_);
    std::map<TimerId, std::pair<Clock::time_point, Task>> pending_ GUARDED_BY(mutex_);
    TimerId next_id_ GUARDED_BY(mutex_) = 1;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

}  // namespace app_lib::runtime
