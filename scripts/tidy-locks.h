// Forced into every file that scripts/tidy checks: the standard and POSIX locks, which the
// thread-safety analysis does not follow, are marked deprecated, so any use of them outside
// base/mutex.h (a system header for the check) is a finding, however the name is reached.
#pragma once

#include <pthread.h>

namespace std {
class [[deprecated("use app_lib::Mutex of base/mutex.h")]] mutex;
class [[deprecated("use app_lib::Mutex of base/mutex.h")]] recursive_mutex;
class [[deprecated("use app_lib::Mutex of base/mutex.h")]] timed_mutex;
class [[deprecated("use app_lib::Mutex of base/mutex.h")]] recursive_timed_mutex;
class [[deprecated("use app_lib::Mutex of base/mutex.h")]] shared_mutex;
class [[deprecated("use app_lib::Mutex of base/mutex.h")]] shared_timed_mutex;
template <class Mutex>
class [[deprecated("use app_lib::MutexLock of base/mutex.h")]] lock_guard;
template <class Mutex>
class [[deprecated("use app_lib::MutexLock of base/mutex.h")]] unique_lock;
template <class... Mutexes>
class [[deprecated("use app_lib::MutexLock of base/mutex.h")]] scoped_lock;
template <class Mutex>
class [[deprecated("use app_lib::MutexLock of base/mutex.h")]] shared_lock;
inline namespace _V2 {
class [[deprecated("use std::condition_variable with app_lib::Mutex")]] condition_variable_any;
}
}  // namespace std

typedef pthread_mutex_t pthread_mutex_t [[deprecated("use app_lib::Mutex of base/mutex.h")]];
typedef pthread_rwlock_t pthread_rwlock_t [[deprecated("use app_lib::Mutex of base/mutex.h")]];
typedef pthread_spinlock_t pthread_spinlock_t [[deprecated("use app_lib::Mutex of base/mutex.h")]];
