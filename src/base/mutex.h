// A mutex the thread-safety analysis knows, its scoped lock, and a value that is only reached
// under its own lock. The only mutex of src/: scripts/tidy finds any other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/thread_annotations.h"

namespace app_lib {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    // Waits on `changed` with the lock released meanwhile, until notified or a spurious wake-up;
    // the lock is held again on return.
    void wait(std::condition_variable& changed) REQUIRES(this) {
        std::unique_lock held(mutex_, std::adopt_lock);
        changed.wait(held);
        held.release();
    }

    // Like wait(), and returns at `deadline` too.
    template <class Clock, class Duration>
    std::cv_status wait_until(std::condition_variable& changed,
                              const std::chrono::time_point<Clock, Duration>& deadline) REQUIRES(this) {
        std::unique_lock held(mutex_, std::adopt_lock);
        const std::cv_status status = changed.wait_until(held, deadline);
        held.release();
        return status;
    }

    // The waits until `ready()` holds; it runs under the lock, so it says so for the analysis:
    // [this]() REQUIRES(mutex_) { return done_; }. The timed ones give ready() at the end.
    template <class Ready>
    void wait(std::condition_variable& changed, Ready ready) REQUIRES(this) NO_THREAD_SAFETY_ANALYSIS {
        while (!ready()) wait(changed);
    }
    template <class Clock, class Duration, class Ready>
    bool wait_until(std::condition_variable& changed, const std::chrono::time_point<Clock, Duration>& deadline,
                    Ready ready) REQUIRES(this) NO_THREAD_SAFETY_ANALYSIS {
        while (!ready()) {
            if (wait_until(changed, deadline) == std::cv_status::timeout) return ready();
        }
        return true;
    }
    template <class Rep, class Period, class Ready>
    bool wait_for(std::condition_variable& changed, const std::chrono::duration<Rep, Period>& limit, Ready ready)
        REQUIRES(this) {
        return wait_until(changed, std::chrono::steady_clock::now() + limit, std::move(ready));
    }

private:
    std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    // Takes over a lock the caller holds already (after a successful try_lock()).
    MutexLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : mutex_(mutex) {}
    ~MutexLock() RELEASE() {
        if (held_) mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Lets go of the lock for a stretch of the scope, e.g. while a task runs; lock() takes it again.
    void unlock() RELEASE() {
        mutex_.unlock();
        held_ = false;
    }
    void lock() ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }

private:
    Mutex& mutex_;
    bool held_ = true;
};

// A function to run on a value under its lock: it gives back nothing that points into the value.
template <class F, class T>
concept RunsUnderLock =
    !std::is_pointer_v<std::invoke_result_t<F, T&>> && !std::is_reference_v<std::invoke_result_t<F, T&>>;

// A value with its own lock: with() runs a function on it while holding the lock.
template <class T>
class Guarded {
public:
    template <RunsUnderLock<T> F>
    auto with(F&& f) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    Mutex mutex_;
    T value_ GUARDED_BY(mutex_){};
};

}  // namespace app_lib
