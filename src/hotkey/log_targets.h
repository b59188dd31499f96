// The target that the hotkey files log under.
#pragma once

#include <string_view>

namespace app_lib::hotkey {

inline constexpr std::string_view kHotkeyLog = "app_lib::hotkey";

}  // namespace app_lib::hotkey
