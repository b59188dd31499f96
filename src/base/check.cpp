#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace app_lib {

void check_failed(const char* message, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace app_lib
