// JSON values, compact and pretty output, and the strict record reader's entry points.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app_lib::json {

// Objects keep their keys in insertion order, so records write in declaration order.
using Json = nlohmann::ordered_json;

std::string to_compact(const Json& value);
// Two-space indentation, no trailing line feed.
std::string to_pretty(const Json& value);

}  // namespace app_lib::json
