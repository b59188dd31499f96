// The target that the llm files log under.
#pragma once

#include <string_view>

namespace app_lib::llm {

inline constexpr std::string_view kLlmLog = "app_lib::llm";

}  // namespace app_lib::llm
