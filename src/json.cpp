/*
 * Writes JSON values as text; dump() throws when a string is not valid UTF-8.
 */
#include "json.h"

namespace app_lib::json {

std::string to_compact(const Json& value) { return value.dump(); }

std::string to_pretty(const Json& value) { return value.dump(2); }

}  // namespace app_lib::json
