// A hotkey combination in the forms the desktops take a shortcut: the shortcut portal's preferred
// trigger (modifiers CTRL, ALT, SHIFT, LOGO and one key by its xkb key name, joined by "+":
// "LOGO+SHIFT+space") and GNOME's accelerator, as its keyboard settings store one
// ("<Super><Shift>space").
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib::platform::portal {

// Both from key ids joined by "+" ("MetaLeft+ShiftLeft+Space"), in their order; a left and right
// modifier name one modifier. Fail for an id with no such name, no key or more than one.
Result<std::string> preferred_trigger(std::string_view combination);
Result<std::string> gnome_accelerator(std::string_view combination);

}  // namespace app_lib::platform::portal
