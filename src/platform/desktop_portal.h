// The desktop portals (xdg-desktop-portal on the session bus): the backends of the platform
// services they offer, shared by the desktops that have them, over one bus connection.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/result.h"
#include "platform/global_shortcuts.h"
#include "platform/key_sender.h"

namespace app_lib::platform {

class DesktopPortal {
public:
    virtual ~DesktopPortal() = default;
    // The GlobalShortcuts portal: one session per binding, its handlers on the bus thread.
    virtual std::unique_ptr<GlobalShortcuts> global_shortcuts() = 0;
    // The RemoteDesktop portal's keyboard. One session, opened now in the background and kept; the
    // first sender waits for it, and one the desktop closed or refused is opened again at the next.
    // `focused` names the window the keys reach.
    virtual std::unique_ptr<KeySenderFactory> remote_desktop_keys(std::function<WindowClass()> focused) = 0;
    // The window KWin gives the focus, as a script loaded into KWin reports it at each activation
    // (nothing polls); `script_dir` is a private folder for the script's file. Fails outside KWin.
    virtual Result<std::function<WindowClass()>> kwin_focus(const std::filesystem::path& script_dir) = 0;
};

// A connection of its own to the session bus, with the thread that delivers its signals; the
// backends made from it keep it.
Result<std::shared_ptr<DesktopPortal>> connect_desktop_portal();

}  // namespace app_lib::platform
