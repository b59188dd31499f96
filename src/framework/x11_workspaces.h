// X11 window-manager hints that Qt has no API for.
#pragma once

namespace app_lib::framework {

// Asks the window manager (EWMH) to show the native window `window_id` on every workspace. Does
// nothing off X11. Call before the window is mapped; the hint stays with the window.
void show_on_all_workspaces(unsigned long window_id);

}  // namespace app_lib::framework
