// A shortcut the desktop owns and announces (a Wayland session's global-shortcut service): the
// program names the combination it prefers and learns when the desktop's trigger goes down and up.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace app_lib::platform {

struct ShortcutHandlers {
    // The trigger went down; the desktop may repeat this while it is held.
    std::function<void()> on_activated;
    // The trigger went up.
    std::function<void()> on_deactivated;
    // The desktop ended the binding (its service went away, the session was closed); nothing follows.
    std::function<void(const std::string& reason)> on_lost;
};

class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    // Binds the combination (key ids joined by "+") as the preferred trigger; answers the trigger
    // the desktop shows for it (its own text), or why the desktop refused. Handlers run on the
    // backend's thread, never after unbind() returned. A second bind() replaces the first.
    virtual Result<std::string> bind(const std::string& combination, ShortcutHandlers handlers) = 0;
    virtual void unbind() = 0;
};

}  // namespace app_lib::platform
