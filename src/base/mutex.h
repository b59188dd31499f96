// A mutex the thread-safety analysis knows, its scoped lock, and a value that is only reached
// under its own lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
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

private:
    std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

// A value with its own lock: with() runs a function on it while holding the lock.
template <class T>
class Guarded {
public:
    template <class F>
    auto with(F&& f) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    Mutex mutex_;
    T value_ GUARDED_BY(mutex_){};
};

}  // namespace app_lib
