// A hotkey combination in the form the desktop's shortcut portal takes a preferred trigger: modifiers
// CTRL, ALT, SHIFT, LOGO and one key by its xkb key name, joined by "+" ("LOGO+SHIFT+space").
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib::platform::portal {

// From key ids joined by "+" ("MetaLeft+ShiftLeft+Space"), in their order; a left and right
// modifier name one modifier. Fails for an id with no such name, no key or more than one.
Result<std::string> preferred_trigger(std::string_view combination);

}  // namespace app_lib::platform::portal
