// The targets that more than one file of the platform backends log under.
#pragma once

#include <string_view>

namespace app_lib::platform {

inline constexpr std::string_view kPlatformLog = "app_lib::platform";
inline constexpr std::string_view kClipboardLog = "app_lib::clipboard";
inline constexpr std::string_view kPortalLog = "app_lib::platform::portal";
// The compositors' focused window, read for the paste keys, as the text insertion logs it.
inline constexpr std::string_view kInjectLog = "app_lib::inject";

}  // namespace app_lib::platform
