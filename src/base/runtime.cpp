/*
 * Runs queued tasks on worker threads started on demand, and feeds them from one timer thread.
 * run() queues a task under the lock, then wakes a worker or starts one; work() takes tasks from
 * the front and runs them unlocked. A worker that leaves on idle cannot join itself, so it records
 * its id for a later run() or shutdown(). Timers holds each pending timer in two maps, by deadline
 * and by id, which change together under its lock. The runner given to Timers must outlive it.
 */
#include "base/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "base/log.h"

namespace app_lib::runtime {

namespace {

constexpr std::string_view kRuntimeLog = "app_lib::runtime";

// An exception leaving a thread's function would end the process through std::terminate, so none
// may pass this point.
void run_guarded(Task& task) {
    try {
        task();
    } catch (const std::exception& e) {
        log::error(kRuntimeLog, "Background task failed: {}", e.what());
    } catch (...) {
        log::error(kRuntimeLog, "Background task failed with an unknown error");
    }
}

}  // namespace

std::size_t TaskRunner::default_max_workers() {
    // hardware_concurrency() may return 0 when the count is unknown, which gives 16. With 2
    // processors the result is 16, with 8 it is 32.
    return std::max<std::size_t>(16, 4 * std::thread::hardware_concurrency());
}

// A limit of 0 becomes 1, since a pool without workers would never run a queued task.
TaskRunner::TaskRunner(std::size_t keep_idle, std::chrono::milliseconds idle_timeout, std::size_t max_workers)
    : keep_idle_(keep_idle), idle_timeout_(idle_timeout), max_workers_(std::max<std::size_t>(max_workers, 1)) {}

TaskRunner::~TaskRunner() { shutdown(); }

Status TaskRunner::run(Task task) {
    std::vector<std::thread> ended;
    Status started;
    {
        MutexLock lock(mutex_);
        if (stopping_) return {};
        for (auto id : finished_) {
            // The lookup cannot miss: run() stores the thread before its worker can take the lock
            // and record its id.
            auto it = threads_.find(id);
            ended.push_back(std::move(it->second));
            threads_.erase(it);
        }
        finished_.clear();
        queue_.push_back(std::move(task));
        // The queue already includes the new task, and the idle workers must cover all that wait:
        // with 2 idle and 3 queued, another worker is started.
        if (idle_ >= queue_.size() || workers_ >= max_workers_) {
            wake_.notify_one();  // a busy worker takes it in turn when none is idle
        } else {
            try {
                std::thread worker([this] { work(); });
                auto id = worker.get_id();
                threads_.emplace(id, std::move(worker));
                ++workers_;  // the worker waits for the lock before it counts itself out
            } catch (const std::system_error& e) {
                // The lock has been held since the push, so the last element is still this task.
                queue_.pop_back();
                started = fail("Failed to start a background task: " + e.code().message());
            }
        }
    }
    // Joined without the lock, which an ending worker still holds when it records its id.
    for (auto& t : ended) t.join();
    return started;
}

void TaskRunner::work() {
    MutexLock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) break;
            ++idle_;
            const auto ready = [this]() REQUIRES(mutex_) { return stopping_ || !queue_.empty(); };
            // The kept workers wait without a time-out, so that nothing wakes an idle program.
            bool woke = true;
            if (workers_ > keep_idle_) {
                woke = mutex_.wait_for(wake_, idle_timeout_, ready);
            } else {
                mutex_.wait(wake_, ready);
            }
            --idle_;
            // Counted again, as others may have left during the wait; workers timing out together
            // would otherwise shrink the pool below keep_idle_.
            if (!woke && workers_ > keep_idle_) {
                finished_.push_back(std::this_thread::get_id());
                break;
            }
            continue;
        }
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_guarded(task);
        task = nullptr;  // release captured state outside the lock
        lock.lock();
    }
    --workers_;
}

void TaskRunner::shutdown() {
    assert_no_lock_held("the task runner's workers are joined while a lock is held");
    std::map<std::thread::id, std::thread> threads;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        // Taken out under the lock but joined without it, as the workers need the lock to empty
        // the queue. A second call finds no threads to join.
        threads.swap(threads_);
        finished_.clear();
    }
    wake_.notify_all();
    for (auto& [id, t] : threads) t.join();
}

Result<std::thread> start_named_thread(const std::string& name, std::function<void()> work) {
    // pthread_setname_np refuses a longer name instead of cutting it.
    const std::string kept = name.substr(0, 15);
    try {
        std::thread thread([kept, work = std::move(work)] {
            pthread_setname_np(pthread_self(), kept.c_str());  // before the work, which may read it
            work();
        });
        pthread_setname_np(thread.native_handle(), kept.c_str());  // and before the caller goes on
        return thread;
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
}

void sleep_for(std::chrono::milliseconds duration) {
    assert_no_lock_held("a sleep while a lock is held");
    std::this_thread::sleep_for(duration);
}

// thread_ is declared last, so the lock and the maps exist before loop() uses them.
Timers::Timers(TaskRunner& runner) : runner_(runner), thread_([this] { loop(); }) {}

Timers::~Timers() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        pending_.clear();
        deadlines_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

TimerId Timers::after(std::chrono::milliseconds delay, Task callback) {
    MutexLock lock(mutex_);
    TimerId id = next_id_++;
    auto due = Clock::now() + delay;
    pending_.emplace(id, std::make_pair(due, std::move(callback)));
    deadlines_.emplace(due, id);
    // The new deadline may come before the one loop() is waiting for.
    changed_.notify_all();
    return id;
}

bool Timers::cancel(TimerId id) {
    MutexLock lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    // Timers can share a deadline, so only the entry with this id may go.
    auto [first, last] = deadlines_.equal_range(it->second.first);
    for (auto d = first; d != last; ++d) {
        if (d->second == id) {
            deadlines_.erase(d);
            break;
        }
    }
    pending_.erase(it);
    return true;
}

void Timers::loop() {
    MutexLock lock(mutex_);
    while (!stopping_) {
        if (deadlines_.empty()) {
            mutex_.wait(changed_);
            continue;
        }
        // A copy, because the entry can be cancelled while the wait has released the lock.
        auto due = deadlines_.begin()->first;
        if (Clock::now() < due) {
            mutex_.wait_until(changed_, due);
            continue;
        }
        TimerId id = deadlines_.begin()->second;
        deadlines_.erase(deadlines_.begin());
        auto it = pending_.find(id);
        Task callback = std::move(it->second.second);
        pending_.erase(it);
        // Handing over under the lock keeps the order of due timers.
        if (auto spawned = runner_.run(std::move(callback)); !spawned) {
            log::error(kRuntimeLog, "Timer dropped: {}", spawned.error());
        }
    }
}

}  // namespace app_lib::runtime
