// Errors are values: a result holds the value or a whole-sentence error text.
#pragma once

#include <string>
#include <tl/expected.hpp>

namespace app_lib {

template <class T>
using Result = tl::expected<T, std::string>;

// For operations that yield nothing but may fail.
using Status = tl::expected<void, std::string>;

inline tl::unexpected<std::string> fail(std::string message) { return tl::unexpected<std::string>(std::move(message)); }

}  // namespace app_lib
