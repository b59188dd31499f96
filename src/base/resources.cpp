#include "base/resources.h"

#include <cerrno>
#include <fstream>
#include <string>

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

std::optional<unsigned> runnable_tasks_in(std::string_view loadavg) {
    // The fourth field: runnable/total.
    std::size_t start = 0;
    for (int field = 0; field < 3; ++field) {
        start = loadavg.find(' ', start);
        if (start == std::string_view::npos) return std::nullopt;
        ++start;
    }
    const std::size_t slash = loadavg.find('/', start);
    if (slash == std::string_view::npos) return std::nullopt;
    return parse_decimal<unsigned>(loadavg.substr(start, slash - start));
}

std::optional<unsigned> runnable_tasks() {
    std::ifstream file("/proc/loadavg");
    std::string text;
    if (!std::getline(file, text)) return std::nullopt;
    return runnable_tasks_in(text);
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
