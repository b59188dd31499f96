// The texts gsettings reads and prints for GNOME's list of custom shortcuts: GVariant's text form of
// strings and of arrays of strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib::platform::gsettings {

// `text` as a GVariant string: in single quotes, with its backslashes and single quotes escaped.
std::string variant_string(std::string_view text);

// The list `printed` (as `gsettings get` prints an array of strings: "@as []", "['/a/', "/b'/"]")
// with `path` added at its end; none when it holds `path` already. Fails, changing nothing, for a
// text it cannot read.
Result<std::optional<std::string>> list_with(std::string_view printed, std::string_view path);

}  // namespace app_lib::platform::gsettings
