// Synthetic key events for the paste shortcut, and the class of the window they reach.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace app_lib::platform {

enum class SyntheticKey {
    Control,
    Shift,
    Insert,
    V,  // the key that types "v" in the current layout
};

// The focused window's X class hint (WM_CLASS): instance and class name, empty when it has none.
struct WindowClass {
    std::string instance;
    std::string name;
};

// Releases every key it still holds when destroyed.
class KeySender {
public:
    virtual ~KeySender() = default;
    // Releases modifiers the user still holds, so they do not change the shortcut.
    virtual Status release_held_modifiers() = 0;
    virtual Status press(SyntheticKey key) = 0;
    virtual Status click(SyntheticKey key) = 0;
    virtual Status release(SyntheticKey key) = 0;
    // The top-level window with the keyboard focus, which the keys will reach.
    virtual WindowClass focused_window_class() = 0;
};

// Why no sender was made: the process may not send keys, the keyboard could not be reached, or the
// desktop gives the program no way to reach the focused window.
enum class SenderError { NotTrusted, Unavailable, Unsupported };
using SenderFailure = Failure<SenderError>;  // NotTrusted's text names the missing permission

// The user's consent to the program's keys, where the desktop asks for one and keeps it (GNOME's
// remote control). Callable from any thread.
class KeyConsent {
public:
    virtual ~KeyConsent() = default;
    // A consent is kept and not known refused; asks nothing.
    virtual bool granted() = 0;
    // Asks the user now (the desktop's dialog, unless the kept consent spares it) and waits for the
    // answer: NotTrusted when declined. Senders made meanwhile fail as NotTrusted.
    virtual tl::expected<void, SenderFailure> ask() = 0;
};

// Callable from any thread; one sender lives at a time, so create() waits while another does.
class KeySenderFactory {
public:
    virtual ~KeySenderFactory() = default;
    virtual tl::expected<std::unique_ptr<KeySender>, SenderFailure> create() = 0;
    // Readies what a sender needs (a connection, a session) ahead of the paste; by default makes one
    // and lets it go.
    virtual Status prepare() {
        auto sender = create();
        if (!sender) return fail(sender.error().text);
        return {};
    }
    // Null where the desktop asks no consent of its own: the senders need none.
    virtual KeyConsent* consent() { return nullptr; }
};

// XTest on the X display named by DISPLAY, one connection for every sender.
std::unique_ptr<KeySenderFactory> create_key_sender_factory();

// The senders of `keys` while an X window has the focus; while none has, `refusal`. For XTest on
// XWayland, whose focus names no window while a native window has the keyboard.
std::unique_ptr<KeySenderFactory> x_windows_only(std::unique_ptr<KeySenderFactory> keys, SenderFailure refusal);

// The Wayland compositor's virtual keyboard (zwp_virtual_keyboard_manager_v1) on WAYLAND_DISPLAY, one
// keyboard for every sender, with a complete keymap; `focused` names the window the keys reach.
Result<std::unique_ptr<KeySenderFactory>> create_virtual_keyboard_sender_factory(std::function<WindowClass()> focused);

// The focused window as the compositor names it, empty when it names none or cannot be asked. A
// Wayland window's app id stands as both names, an XWayland window gives its class hint.
// sway: over its IPC socket (SWAYSOCK).
WindowClass sway_focused_window(const std::string& socket);
// Hyprland: over the socket of its instance (HYPRLAND_INSTANCE_SIGNATURE).
WindowClass hyprland_focused_window(const std::string& instance);

}  // namespace app_lib::platform
