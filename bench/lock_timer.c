// The lock holds of a process, for bench/lock_hold: loaded with LD_PRELOAD, it wraps the pthread
// mutex calls and the condition waits and keeps each hold longer than LOCK_TIMER_THRESHOLD_US
// (default 50) microseconds. When the process ends, by exit() or by _exit() (which the program
// calls after its shell's loop, so no destructor runs), it writes them to the file LOCK_TIMER_OUT,
// one a line:
//   start_ns duration_ns tid flags offset object
// start_ns on CLOCK_MONOTONIC; offset (hex) is the lock call's return address in `object`; flags:
// 1 the hold began at a condition wait's return, 2 it ended at a wait's start. It removes itself
// from LD_PRELOAD, so the processes the program starts run without it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { max_held = 32, max_records = 1 << 18 };
enum { began_at_wait = 1, ended_at_wait = 2 };

struct held {
    pthread_mutex_t* mutex;
    uint64_t start;
    void* site;
    int flags;
};

struct record {
    uint64_t start;
    uint64_t duration;
    void* site;
    int tid;
    int flags;
};

typedef int (*mutex_call)(pthread_mutex_t*);
typedef int (*cond_wait_call)(pthread_cond_t*, pthread_mutex_t*);
typedef int (*cond_timedwait_call)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
typedef int (*cond_clockwait_call)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);

static mutex_call real_lock, real_trylock, real_unlock;
static cond_wait_call real_wait;
static cond_timedwait_call real_timedwait;
static cond_clockwait_call real_clockwait;
static atomic_int resolved;  // 0 not yet, 1 under way, 2 done
static atomic_int written;
static pid_t process;  // a child forked without exec ends without writing
static uint64_t threshold_ns = 50000;

static struct record records[max_records];
static atomic_size_t recorded;

#define THREAD_OWN static __thread __attribute__((tls_model("initial-exec")))
THREAD_OWN struct held stack[max_held];
THREAD_OWN int depth;
THREAD_OWN int untracked;  // locks taken while the stack was full
THREAD_OWN int resolving;
THREAD_OWN int tid;

static uint64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

// Stores dlsym's answer into a function pointer (ISO C has no cast between the two).
static void look_up(void* call, const char* name, const char* version) {
    void* found = version ? dlvsym(RTLD_NEXT, name, version) : NULL;
    if (!found) found = dlsym(RTLD_NEXT, name);
    memcpy(call, &found, sizeof found);
}

// Looks the real calls up once. False in the thread that is looking them up (dlsym may lock):
// that lock is then let be, as nothing else runs yet.
static int resolve(void) {
    if (atomic_load_explicit(&resolved, memory_order_acquire) == 2) return 1;
    if (resolving) return 0;
    int expected = 0;
    if (atomic_compare_exchange_strong(&resolved, &expected, 1)) {
        resolving = 1;
        look_up(&real_lock, "pthread_mutex_lock", NULL);
        look_up(&real_trylock, "pthread_mutex_trylock", NULL);
        look_up(&real_unlock, "pthread_mutex_unlock", NULL);
        // The condition waits keep an older version beside the current one, which is wanted.
        look_up(&real_wait, "pthread_cond_wait", "GLIBC_2.3.2");
        look_up(&real_timedwait, "pthread_cond_timedwait", "GLIBC_2.3.2");
        look_up(&real_clockwait, "pthread_cond_clockwait", NULL);
        resolving = 0;
        atomic_store_explicit(&resolved, 2, memory_order_release);
    }
    while (atomic_load_explicit(&resolved, memory_order_acquire) != 2) {}
    return 1;
}

static void push(pthread_mutex_t* mutex, void* site, int flags) {
    if (depth == max_held) {
        ++untracked;
        return;
    }
    stack[depth++] = (struct held){mutex, now_ns(), site, flags};
}

static void keep(const struct held* ended, uint64_t duration, int flags) {
    const size_t n = atomic_fetch_add_explicit(&recorded, 1, memory_order_relaxed);
    if (n >= max_records) return;
    if (tid == 0) tid = (int)syscall(SYS_gettid);
    records[n] = (struct record){ended->start, duration, ended->site, tid, ended->flags | flags};
}

// Ends this thread's innermost hold of `mutex`, kept when long; its site, or NULL when the stack
// does not have it.
static void* pop(pthread_mutex_t* mutex, int flags) {
    int i = depth - 1;
    while (i >= 0 && stack[i].mutex != mutex) --i;
    if (i < 0) {
        if (untracked > 0) --untracked;
        return NULL;
    }
    const struct held ended = stack[i];
    memmove(&stack[i], &stack[i + 1], (size_t)(depth - i - 1) * sizeof stack[0]);
    --depth;
    const uint64_t duration = now_ns() - ended.start;
    if (duration >= threshold_ns) keep(&ended, duration, flags);
    return ended.site;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (!resolve()) return 0;
    const int error = real_lock(mutex);
    if (error == 0) push(mutex, __builtin_return_address(0), 0);
    return error;
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    if (!resolve()) return 0;
    const int error = real_trylock(mutex);
    if (error == 0) push(mutex, __builtin_return_address(0), 0);
    return error;
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
    if (!resolve()) return 0;
    pop(mutex, 0);
    return real_unlock(mutex);
}

// A wait lets go of the mutex and takes it again: the hold ends at its start and a new one begins
// at its return, under the site of the lock the wait let go of (else the wait's own).
static void resume(pthread_mutex_t* mutex, void* site, void* wait_site) {
    push(mutex, site ? site : wait_site, began_at_wait);
}

int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
    resolve();
    void* site = pop(mutex, ended_at_wait);
    const int error = real_wait(cond, mutex);
    resume(mutex, site, __builtin_return_address(0));
    return error;
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* deadline) {
    resolve();
    void* site = pop(mutex, ended_at_wait);
    const int error = real_timedwait(cond, mutex, deadline);
    resume(mutex, site, __builtin_return_address(0));
    return error;
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* deadline) {
    resolve();
    void* site = pop(mutex, ended_at_wait);
    const int error = real_clockwait(cond, mutex, clock, deadline);
    resume(mutex, site, __builtin_return_address(0));
    return error;
}

__attribute__((constructor)) static void start(void) {
    const char* threshold = getenv("LOCK_TIMER_THRESHOLD_US");
    if (threshold) threshold_ns = strtoull(threshold, NULL, 10) * 1000u;
    unsetenv("LD_PRELOAD");
    process = getpid();
    resolve();
}

__attribute__((destructor)) static void write_records(void) {
    const char* path = getenv("LOCK_TIMER_OUT");
    if (!path || getpid() != process || atomic_exchange(&written, 1)) return;
    FILE* out = fopen(path, "we");
    if (!out) return;
    const size_t total = atomic_load(&recorded);
    const size_t n = total < max_records ? total : max_records;
    for (size_t i = 0; i < n; ++i) {
        const struct record r = records[i];
        Dl_info info;
        const int found = dladdr(r.site, &info) && info.dli_fname;
        fprintf(out, "%llu %llu %d %d %lx %s\n", (unsigned long long)r.start, (unsigned long long)r.duration, r.tid,
                r.flags, found ? (unsigned long)((char*)r.site - (char*)info.dli_fbase) : (unsigned long)r.site,
                found ? info.dli_fname : "?");
    }
    if (total > n) fprintf(out, "# %zu holds past the buffer not kept\n", total - n);
    fclose(out);
}

_Noreturn void _exit(int status) {
    write_records();
    for (;;) syscall(SYS_exit_group, status);
}

_Noreturn void _Exit(int status) { _exit(status); }
