// Test helper: the error of a result that should have failed.
#pragma once

#include <gtest/gtest.h>
#include <tl/expected.hpp>

namespace app_lib::testing {

// The error of `result`; a success fails the test at the caller's line and gives an empty error,
// where calling .error() on it would read a value that is not there.
template <class T, class E>
E error_of(const tl::expected<T, E>& result, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    if (result) {
        ADD_FAILURE_AT(file, line) << "succeeded where a failure was expected";
        return E{};
    }
    return result.error();
}

}  // namespace app_lib::testing
