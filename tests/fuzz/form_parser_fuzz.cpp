// The form parser on any bytes: it never crashes, and the pairs it gives serialize to a form that
// parses back to the same pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/form.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view query(reinterpret_cast<const char*>(data), size);
    const auto pairs = app_lib::form::parse(query);
    if (app_lib::form::parse(app_lib::form::serialize(pairs)) != pairs) std::abort();
    return 0;
}
