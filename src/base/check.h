// Checks of the program's own rules (which thread runs what, which locks are held). They abort with a
// message where they fail. Builds with BRANSEL_CHECKS (the tests' builds, whatever their optimisation)
// keep them; the others, the installed Release build among them, compile them away.
#pragma once

namespace app_lib {

[[noreturn]] void check_failed(const char* message, const char* file, int line);

}  // namespace app_lib

#ifdef BRANSEL_CHECKS
#define BRANSEL_CHECK(condition, message) \
    ((condition) ? static_cast<void>(0) : ::app_lib::check_failed(message, __FILE__, __LINE__))
#else
// Unevaluated: the names stay used, nothing runs.
#define BRANSEL_CHECK(condition, message) (static_cast<void>(sizeof(condition)), static_cast<void>(sizeof(message)))
#endif
