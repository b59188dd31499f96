// The X11 keycode map: physical keys (evdev numbering) to the codes of the key table in base/.
#pragma once

#include <cstdint>

namespace app_lib::platform {

// Maps an X keycode (the physical key, evdev numbering) to its key code. Physical keys without
// a counterpart in the table give 256 plus the X keycode, so they stay distinct "Unknown_" ids.
std::uint16_t keycode_from_x11(std::uint32_t x_keycode);

}  // namespace app_lib::platform
