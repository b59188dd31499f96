/*
 * Turns errno values into message text through the standard generic category.
 */
#include "base/errno_text.h"

#include <system_error>

namespace app_lib {

std::string system_reason(int error) { return std::generic_category().message(error); }

}  // namespace app_lib
