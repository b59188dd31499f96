// The system's text for an error number, the one wording of errno used in our messages.
#pragma once

#include <string>

namespace app_lib {

// The system's text for the error number `error`, e.g. "Permission denied".
std::string system_reason(int error);

}  // namespace app_lib
