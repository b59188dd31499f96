// The framework operations each window's page may call ("plugin:<service>|<command>").
#pragma once

#include <string_view>

namespace app_lib::framework {

// True when `key` is granted to the window labelled `window_label` (only `overlay` and `settings`
// have grants).
bool is_allowed(std::string_view window_label, std::string_view key);

}  // namespace app_lib::framework
