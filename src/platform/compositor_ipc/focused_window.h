// The focused window as a compositor's IPC describes it, read from its answer.
#pragma once

#include <string_view>

#include "platform/key_sender.h"

namespace app_lib::platform::compositor_ipc {

// From sway's get_tree answer: the focused node's app_id as both names, or for an XWayland window
// its class hint; empty when the focus rests on no window or the text is no tree.
WindowClass focused_in_sway_tree(std::string_view tree);

// From Hyprland's "j/activewindow" answer: its class as both names (an XWayland window's class
// hint's class, a Wayland window's app id); empty when no window is active.
WindowClass hyprland_active_window(std::string_view answer);

}  // namespace app_lib::platform::compositor_ipc
