// The desktop portals (xdg-desktop-portal on the session bus): the backends of the platform
// services they offer, shared by the desktops that have them, over one bus connection.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/clipboard.h"
#include "platform/global_shortcuts.h"
#include "platform/key_sender.h"
#include "platform/secret_store.h"

namespace app_lib::platform {

class DesktopPortal {
public:
    virtual ~DesktopPortal() = default;
    // The GlobalShortcuts portal: one session per binding, its handlers on the bus thread. Fails
    // when the desktop offers none (GNOME before 48).
    virtual Result<std::unique_ptr<GlobalShortcuts>> global_shortcuts() = 0;
    // The RemoteDesktop portal's keyboard. One session, opened now in the background and kept; the
    // first sender waits for it, and one the desktop closed or refused is opened again at the next.
    // `focused` names the window the keys reach.
    virtual std::unique_ptr<KeySenderFactory> remote_desktop_keys(std::function<WindowClass()> focused) = 0;
    // The clipboard and the paste keys through one RemoteDesktop session with the Clipboard portal
    // (GNOME 45+), opened when first used and closed once idle after the clipboard's restore. The
    // desktop's consent is asked for at the first session and kept in `secrets` for the later ones.
    // Fails when the desktop offers no Clipboard portal.
    struct RemoteControl {
        std::unique_ptr<Clipboard> clipboard;
        std::unique_ptr<KeySenderFactory> keys;
    };
    virtual Result<RemoteControl> remote_control(std::shared_ptr<SecretStore> secrets) = 0;
    // Names the program to the portals by its installed desktop file's app id (GNOME needs it before
    // binding shortcuts); before the other calls.
    virtual Status register_app(const std::string& app_id) = 0;
    // The window KWin gives the focus, as a script loaded into KWin reports it at each activation
    // (nothing polls); `script_dir` is a private folder for the script's file. Fails outside KWin.
    virtual Result<std::function<WindowClass()>> kwin_focus(const std::filesystem::path& script_dir) = 0;
};

// A connection of its own to the session bus, with the thread that delivers its signals; the
// backends made from it keep it.
Result<std::shared_ptr<DesktopPortal>> connect_desktop_portal();

}  // namespace app_lib::platform
