/*
 * Wraps Linux scheduling calls, the descriptor limit and the allocator's trimming. Only
 * run_at_batch_priority() has an order to keep: switch this thread, run the work, then go through
 * the process's threads and switch back those on SCHED_BATCH.
 */
#include "base/resources.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/resource.h>

#include "base/decimal.h"
#include "base/errno_text.h"

namespace app_lib::process {

void release_free_heap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 0;
}

namespace {

// Thread 0 means the calling one. The result is ignored, so a refused change leaves the old
// policy. Both policies used here require the zero priority.
void set_thread_policy(pid_t thread, int policy) {
    sched_param none{};
    ::sched_setscheduler(thread, policy, &none);
}

// The threads of this process now, by id.
std::vector<pid_t> process_threads() {
    std::vector<pid_t> threads;
    std::error_code ec;
    // With `ec`, a directory that cannot be opened gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        if (auto id = parse_decimal<pid_t>(entry.path().filename().string())) threads.push_back(*id);
    }
    return threads;
}

}  // namespace

void run_at_batch_priority(const std::function<void()>& work) {
    // Must precede the work, because new threads inherit their creator's policy.
    set_thread_policy(0, SCHED_BATCH);
    work();
    for (pid_t thread : process_threads()) {
        if (::sched_getscheduler(thread) == SCHED_BATCH) set_thread_policy(thread, SCHED_OTHER);
    }
}

Status raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(system_reason(errno));
    if (limit.rlim_cur == limit.rlim_max) return {};
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(system_reason(errno));
    return {};
}

}  // namespace app_lib::process
