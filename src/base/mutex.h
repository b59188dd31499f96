// A mutex the thread-safety analysis knows, its scoped lock, and a value that is only reached
// under its own lock. The only mutex of src/: scripts/tidy finds any other.
//
// Nothing waits while it holds a lock: each thread counts the locks it holds (in the builds that
// keep base/check.h's checks), and the calls that block (condition waits here, sleeps, file syncs,
// process waits, joins, network requests, calls into the GUI thread) begin with
// assert_no_lock_held(). A lock that exists to put slow steps in order (a store's changes, one
// key sender at a time) says so when it is made, Mutex(Mutex::Hold::AcrossWaits), and is not
// counted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/check.h"
#include "base/thread_annotations.h"

namespace app_lib {

namespace locks {

#ifdef BRANSEL_CHECKS
// The counted locks the calling thread holds.
inline thread_local int held = 0;
#endif

inline bool none_held() {
#ifdef BRANSEL_CHECKS
    return held == 0;
#else
    return true;
#endif
}

}  // namespace locks

// At the entry of a call that blocks; `call` says which, e.g. "a file sync while a lock is held".
inline void assert_no_lock_held(const char* call) { BRANSEL_CHECK(locks::none_held(), call); }

class CAPABILITY("mutex") Mutex {
public:
    // Brief: held for a copy-in, compare-and-set or copy-out step, never across a wait.
    // AcrossWaits: orders steps that wait (a file's write, a thread's start and end).
    enum class Hold { Brief, AcrossWaits };

    Mutex() = default;
    explicit Mutex(Hold hold) : counted_(hold == Hold::Brief) {}

    void lock() ACQUIRE() {
        mutex_.lock();
        note_acquired();
    }
    void unlock() RELEASE() {
        note_released();
        mutex_.unlock();
    }
    bool try_lock() TRY_ACQUIRE(true) {
        if (!mutex_.try_lock()) return false;
        note_acquired();
        return true;
    }

    // Waits on `changed` with the lock released meanwhile, until notified or a spurious wake-up;
    // the lock is held again on return. No other counted lock may be held.
    void wait(std::condition_variable& changed) REQUIRES(this) {
        const Released released(*this);
        std::unique_lock held(mutex_, std::adopt_lock);
        changed.wait(held);
        held.release();
    }

    // Like wait(), and returns at `deadline` too; at once, without waiting, once it has passed.
    template <class Clock, class Duration>
    std::cv_status wait_until(std::condition_variable& changed,
                              const std::chrono::time_point<Clock, Duration>& deadline) REQUIRES(this) {
        if (Clock::now() >= deadline) return std::cv_status::timeout;
        const Released released(*this);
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
    // Not counted while a condition wait has let go of it.
    class Released {
    public:
        explicit Released(Mutex& mutex) : mutex_(mutex) {
            mutex_.note_released();
            assert_no_lock_held("a condition wait while another lock is held");
        }
        ~Released() { mutex_.note_acquired(); }
        Released(const Released&) = delete;
        Released& operator=(const Released&) = delete;

    private:
        Mutex& mutex_;
    };

    void note_acquired() {
#ifdef BRANSEL_CHECKS
        if (counted_) ++locks::held;
#endif
    }
    void note_released() {
#ifdef BRANSEL_CHECKS
        if (counted_) --locks::held;
#endif
    }

    std::mutex mutex_;
    [[maybe_unused]] bool counted_ = true;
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
