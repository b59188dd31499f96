// X11 window-manager hints and desktop facts that Qt has no API for.
#pragma once

namespace app_lib::framework {

// Asks the window manager (EWMH) to show the native window `window_id` on every workspace. Does
// nothing off X11. Call before the window is mapped; the hint stays with the window.
void show_on_all_workspaces(unsigned long window_id);

// Whether a compositing manager owns the screen (_NET_WM_CM_S<screen>): without one a translucent
// window shows black where it is transparent. True off X11.
bool compositor_running();

}  // namespace app_lib::framework
