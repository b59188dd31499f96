// The target that the account service's files log under.
#pragma once

#include <string_view>

namespace app_lib::account_service {

inline constexpr std::string_view kAccountServiceLog = "app_lib::account_service";

}  // namespace app_lib::account_service
