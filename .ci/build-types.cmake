# The first configure of each CI tree reads this. The tests build is a Release build, so that one
# build of the program serves the tests and checks the Release form's warnings; the sanitizer trees
# name their own types. All keep line tables only: a failure's backtrace still names its lines, and
# the compile takes a fifth less.
set(CMAKE_BUILD_TYPE Release CACHE STRING "")
foreach(language C CXX)
  set(CMAKE_${language}_FLAGS_RELEASE "-O3 -g1 -DNDEBUG" CACHE STRING "")
  set(CMAKE_${language}_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "")
  set(CMAKE_${language}_FLAGS_DEBUG "-g1" CACHE STRING "")
endforeach()
