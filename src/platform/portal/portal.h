// The desktop portals' backends of the platform services (xdg-desktop-portal on the session bus),
// shared by the desktops that offer them, and KWin's name for the focused window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/result.h"
#include "platform/global_shortcuts.h"
#include "platform/key_sender.h"

namespace app_lib::platform::portal {

class Bus;

// A connection of its own to the session bus, with the thread that delivers its signals.
Result<std::shared_ptr<Bus>> open_bus();

// The GlobalShortcuts portal: one session per binding, its handlers on the bus thread.
std::unique_ptr<GlobalShortcuts> create_global_shortcuts(std::shared_ptr<Bus> bus);

// The RemoteDesktop portal's keyboard. One session, opened now in the background and kept; the
// first sender waits for it, and one the desktop closed or refused is opened again at the next.
// `focused` names the window the keys reach.
std::unique_ptr<KeySenderFactory> create_remote_desktop_keys(std::shared_ptr<Bus> bus,
                                                             std::function<WindowClass()> focused);

// The window KWin gives the focus, as a script loaded into KWin reports it at each activation
// (nothing polls). `script_dir` is a private folder for the script's file.
class KWinFocus {
public:
    virtual ~KWinFocus() = default;
    virtual WindowClass focused() = 0;
};
Result<std::shared_ptr<KWinFocus>> watch_kwin_focus(std::shared_ptr<Bus> bus, const std::filesystem::path& script_dir);

}  // namespace app_lib::platform::portal
