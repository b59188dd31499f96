// A shortcut of the desktop's own keyboard settings that runs a command (GNOME's custom shortcuts):
// the hotkey where the desktop has no global-shortcut service. Such a shortcut fires on press only.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace app_lib::platform {

class CustomShortcut {
public:
    virtual ~CustomShortcut() = default;
    // Makes the program's shortcut run `command` (a command line, split as a shell would) when
    // `combination` (key ids joined by "+") is pressed: added once beside the user's own shortcuts,
    // changed in place later. Blocks while the desktop's settings are written.
    virtual Status set(const std::string& combination, const std::string& command) = 0;
};

// GNOME's custom shortcuts, written with the gsettings program found on PATH.
std::unique_ptr<CustomShortcut> create_gnome_custom_shortcut();

}  // namespace app_lib::platform
