// The lines of a compositor's configuration that bind the hotkey to the hotkey sender's actions, for
// compositors that give no program the keys of other windows and have no shortcut service (sway and
// the compositors that read its configuration).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app_lib::hotkey {

// sway's lines for `hotkey` (key ids joined by "+"): the press without key repeat and the release,
// each running `sender` (the hotkey sender's path) with its action. Fails, naming the key, for a key
// sway has no name for.
Result<std::vector<std::string>> sway_bindings(std::string_view hotkey, std::string_view sender);

// `text` as one word of a POSIX shell: as it is when it holds only safe characters, else quoted.
std::string shell_word(std::string_view text);

// The command line of a shortcut that fires on press only: the sender's toggle.
std::string toggle_command(std::string_view sender);

}  // namespace app_lib::hotkey
