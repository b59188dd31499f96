// The desktop session the program runs in, and the backends chosen for it once at start-up: from the
// environment and, in a Wayland session, the globals its compositor offers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"

namespace app_lib::platform::session {

// The app id the desktop knows the program by: its installed desktop file's name.
inline constexpr const char* app_id = "com.bransel.tts";

// The variables the choice reads; an empty text stands for an unset one.
struct Environment {
    std::string wayland_display;    // WAYLAND_DISPLAY
    std::string session_type;       // XDG_SESSION_TYPE
    std::string current_desktop;    // XDG_CURRENT_DESKTOP: names separated by ':'
    std::string sway_socket;        // SWAYSOCK
    std::string hyprland_instance;  // HYPRLAND_INSTANCE_SIGNATURE
};

Environment read_environment();

// Whether the session is a Wayland one: XDG_SESSION_TYPE says so, or, where it names neither, a
// WAYLAND_DISPLAY is set.
bool is_wayland(const Environment& environment);

// One global of the compositor's registry.
struct Global {
    std::string interface;
    std::uint32_t version = 0;
    bool operator==(const Global&) const = default;
};

// The globals the compositor of WAYLAND_DISPLAY offers, over a connection made for the question.
Result<std::vector<Global>> wayland_globals();

enum class ClipboardRoute {
    X11,             // the X11 selections (in a Wayland session, XWayland's)
    WlrDataControl,  // zwlr_data_control_manager_v1
    ExtDataControl,  // ext_data_control_manager_v1
    Portal,          // the Clipboard portal inside the RemoteDesktop session that sends the keys (GNOME)
};

enum class KeySenderRoute {
    XTest,            // X11 (in a Wayland session it reaches XWayland windows only)
    VirtualKeyboard,  // zwp_virtual_keyboard_manager_v1
    Portal,           // the desktop portal's RemoteDesktop session (KDE Plasma, GNOME)
};

// Where the focused window's class, which picks the paste keys, comes from.
enum class FocusRoute {
    X11,       // the X input focus and its WM_CLASS
    SwayIpc,   // sway's tree over SWAYSOCK
    Hyprland,  // Hyprland's active window over its socket
    KWin,      // a script loaded into KWin reports each activation
    None,      // nothing names it: every window pastes with the setting's keys (Control+V unless set)
};

// How the hotkey reaches the program where the desktop has a service for it.
enum class ShortcutRoute {
    None,            // no service: the compositor's bindings run the hotkey sender (sway), or nothing
    Portal,          // the desktop's GlobalShortcuts portal (KDE Plasma, GNOME 48+)
    CustomShortcut,  // GNOME without that portal: a custom shortcut of its settings runs the sender's toggle
};

struct Choice {
    bool wayland = false;
    std::vector<std::string> desktops;  // XDG_CURRENT_DESKTOP's names, in its order
    ClipboardRoute clipboard = ClipboardRoute::X11;
    std::uint32_t clipboard_version = 0;  // of the data-control global bound
    KeySenderRoute keys = KeySenderRoute::XTest;
    FocusRoute focus = FocusRoute::X11;
    ShortcutRoute shortcuts = ShortcutRoute::None;
    bool operator==(const Choice&) const = default;
};

// The backends for a session with these variables and these globals (none in an X11 session).
Choice choose(const Environment& environment, const std::vector<Global>& globals);

// The lines the start-up logs: the session, then one per platform interface and what it chose.
std::vector<std::string> describe(const Choice& choice);

// Fills the platform's key input, clipboard, key sender and (where the desktop's portal binds them)
// shortcuts or (GNOME without that portal) custom shortcut for the session the program runs in, with
// what the screens learn of the session, logging what it chose. A chosen Wayland backend
// that cannot start gives way to the X11 one, and the log says why. The platform's secret store, made
// before, keeps what the desktop's portals give to keep.
void create_session_backends(Platform& platform);

}  // namespace app_lib::platform::session
