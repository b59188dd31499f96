# CI's RelWithDebInfo trees (the tests build, ThreadSanitizer's) keep line tables only: a failure's
# backtrace still names its lines, and the compile takes a fifth less.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "")
