// Errors are values: a result holds the value or a whole-sentence error text.
#pragma once

#include <string>
#include <utility>
#include <tl/expected.hpp>

namespace app_lib {

// [[nodiscard]]: a dropped result is a dropped error. `(void)` marks the calls whose failure is
// already reported elsewhere or does not matter.
template <class T>
class [[nodiscard]] Result : public tl::expected<T, std::string> {
public:
    using tl::expected<T, std::string>::expected;
    Result(tl::expected<T, std::string> other) : tl::expected<T, std::string>(std::move(other)) {}
};

// For operations that yield nothing but may fail.
using Status = Result<void>;

inline tl::unexpected<std::string> fail(std::string message) { return tl::unexpected<std::string>(std::move(message)); }

// A failure a caller branches on: its code, set where it happens, and its text for the log or the
// user, which nobody searches.
template <class Code>
struct Failure {
    Code code;
    std::string text;
};

}  // namespace app_lib
