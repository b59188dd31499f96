#include "base/check.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace app_lib {

void check_failed(const char* message, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, message);
    std::fflush(stderr);
    // The calls that led here, as addresses in the binary for addr2line.
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    std::abort();
}

}  // namespace app_lib
