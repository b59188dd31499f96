/*
 * Works out which clipboard, key sender, focus source and shortcut service fit the running
 * session, then starts them. The environment and the compositor's globals go into choose(), which
 * only decides; create_session_backends() carries the decision out. Helpers that fall back write
 * the route really used into the same Choice, so the values derived from it and the log lines must
 * come last. Portal work goes first, because one remote-control session may supply both clipboard
 * and keys, and the later steps fill only what is still empty. Where that session fails, the X11
 * key sender is wrapped so that it refuses when no X window has the focus.
 */
#include "platform/session.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/dirs.h"
#include "base/log.h"
#include "platform/custom_shortcut.h"
#include "platform/desktop_portal.h"
#include "platform/log_targets.h"

namespace app_lib::platform::session {
namespace {

// What a GNOME session that offers no Clipboard portal cannot paste into: the program reaches the
// clipboard and the keys of XWayland only.
constexpr std::string_view no_clipboard_portal =
    "This GNOME release cannot paste into native windows: it has no Clipboard portal, which came with "
    "GNOME 45. Dictations paste into X11 (XWayland) windows only.";
constexpr std::string_view no_portals =
    "The desktop portals cannot be reached, so no paste reaches a native window. Dictations paste into X11 "
    "(XWayland) windows only.";

// getenv gives null for an unset variable, and a std::string must not be built from null.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// "ubuntu:GNOME" gives "ubuntu" and "GNOME". Empty names are dropped, so "a::b" gives two names
// and an empty list none.
std::vector<std::string> split_desktops(std::string_view list) {
    std::vector<std::string> names;
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        // Without a further colon the position is npos, and substr then takes the whole rest.
        if (std::string_view name = list.substr(0, colon); !name.empty()) names.emplace_back(name);
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return names;
}

// Compares whole names, case included: "ubuntu:GNOME" names GNOME, while "GNOME-Classic" alone
// does not.
bool names_desktop(const Choice& choice, std::string_view desktop) {
    return std::find(choice.desktops.begin(), choice.desktops.end(), desktop) != choice.desktops.end();
}

// The pointer leads into `globals`, so it holds only while that vector lives unchanged. Null means
// the interface is not offered.
const Global* offered(const std::vector<Global>& globals, std::string_view interface) {
    auto found =
        std::find_if(globals.begin(), globals.end(), [&](const Global& g) { return g.interface == interface; });
    return found == globals.end() ? nullptr : &*found;
}

// The X11 case leaves the switch because its text also depends on whether the session is a Wayland
// one.
std::string_view clipboard_text(const Choice& choice) {
    switch (choice.clipboard) {
        case ClipboardRoute::WlrDataControl: return "Wayland data-control (zwlr_data_control_manager_v1)";
        case ClipboardRoute::ExtDataControl: return "Wayland data-control (ext_data_control_manager_v1)";
        case ClipboardRoute::Portal: return "desktop portal (Clipboard, in the RemoteDesktop session)";
        case ClipboardRoute::X11: break;
    }
    return choice.wayland ? "X11 selections on XWayland (native windows see them only while an X window has the focus)"
                          : "X11 selections";
}

std::string_view keys_text(const Choice& choice) {
    if (choice.keys == KeySenderRoute::VirtualKeyboard) return "Wayland virtual keyboard";
    if (choice.keys == KeySenderRoute::Portal) return "desktop portal (RemoteDesktop)";
    return choice.wayland ? "XTest on XWayland (reaches X windows only)" : "XTest";
}

std::string_view focus_text(FocusRoute focus) {
    switch (focus) {
        case FocusRoute::X11: return "X input focus";
        case FocusRoute::SwayIpc: return "sway IPC";
        case FocusRoute::Hyprland: return "Hyprland IPC";
        case FocusRoute::KWin: return "KWin script";
        case FocusRoute::None: break;
    }
    return "none (every window pastes with the setting's keys, Control+V unless set)";
}

std::string_view shortcuts_text(ShortcutRoute shortcuts) {
    switch (shortcuts) {
        case ShortcutRoute::Portal: return "desktop portal (GlobalShortcuts)";
        case ShortcutRoute::CustomShortcut: return "GNOME's custom shortcut running the hotkey sender's toggle";
        case ShortcutRoute::None: break;
    }
    return "none";
}

// The focus source handed to the virtual keyboard. The lambdas capture copies of the socket or
// instance, because they are called after `environment`, a local of the start-up, is gone.
std::function<WindowClass()> focus_source(const Choice& choice, const Environment& environment) {
    switch (choice.focus) {
        case FocusRoute::SwayIpc: return [socket = environment.sway_socket] { return sway_focused_window(socket); };
        case FocusRoute::Hyprland:
            return [instance = environment.hyprland_instance] { return hyprland_focused_window(instance); };
        case FocusRoute::X11:
        case FocusRoute::KWin:
        case FocusRoute::None: break;
    }
    // An empty class means the window is unknown, which leaves the paste to the setting's keys.
    return [] { return WindowClass{}; };
}

// KWin names the focus to its scripts only.
std::function<WindowClass()> portal_focus(Choice& choice, DesktopPortal& portal) {
    // `choice` is changed when the script fails, so the caller has to read `choice.focus` after
    // this call, not before.
    if (choice.focus == FocusRoute::KWin) {
        auto focus = portal.kwin_focus(paths::data_dir());
        if (focus) return std::move(*focus);
        log::warn(kPlatformLog,
                  "KWin does not name the focused window, so every window pastes with the setting's keys: {}",
                  focus.error());
        // Keeps the log and `names_focused_window` from promising a focus source that did not
        // start.
        choice.focus = FocusRoute::None;
    }
    return [] { return WindowClass{}; };
}

// Serves the data-control and X11 routes. The Portal route is settled earlier: its session either
// supplies the clipboard or the route is set back to X11.
std::unique_ptr<Clipboard> make_clipboard(Choice& choice) {
    if (choice.clipboard == ClipboardRoute::WlrDataControl || choice.clipboard == ClipboardRoute::ExtDataControl) {
        const auto protocol =
            choice.clipboard == ClipboardRoute::ExtDataControl ? DataControlProtocol::Ext : DataControlProtocol::Wlr;
        // The version is the one the compositor announced for the chosen global.
        auto made = create_data_control_clipboard(protocol, choice.clipboard_version);
        if (made) return std::move(*made);
        log::warn(kPlatformLog, "The Wayland clipboard could not start, the X11 one serves instead: {}", made.error());
        // Recorded so that the start-up log names the clipboard in use.
        choice.clipboard = ClipboardRoute::X11;
    }
    return create_x11_clipboard();
}

// `portal` is null where the desktop portals cannot be reached.
std::unique_ptr<KeySenderFactory> make_key_senders(Choice& choice, const Environment& environment,
                                                   DesktopPortal* portal) {
    // Reached with the Portal route on KDE, since for GNOME's portal session the caller has
    // already dealt with the keys.
    if (choice.keys == KeySenderRoute::Portal) {
        if (portal) return portal->remote_desktop_keys(portal_focus(choice, *portal));
        // Without a portal the KWin focus is lost along with the keys, so both routes move to X11
        // together. The next test then fails and the XTest factory is made.
        choice.keys = KeySenderRoute::XTest;
        choice.focus = FocusRoute::X11;
    }
    if (choice.keys == KeySenderRoute::VirtualKeyboard) {
        auto made = create_virtual_keyboard_sender_factory(focus_source(choice, environment));
        if (made) return std::move(*made);
        log::warn(kPlatformLog, "The Wayland virtual keyboard could not start, XTest serves instead: {}", made.error());
        choice.keys = KeySenderRoute::XTest;
        // The sway or Hyprland source went into the factory that failed; the X11 factory takes
        // none, so the focus route has to change too.
        choice.focus = FocusRoute::X11;
    }
    return create_key_sender_factory();
}

// The portal's shortcuts; where GNOME has none (before 48), its custom shortcut running the toggle.
void make_shortcuts(Platform& platform, Choice& choice, DesktopPortal* portal) {
    // Only a choice of Portal needs work here; None leaves both shortcut members of the platform
    // untouched.
    if (choice.shortcuts != ShortcutRoute::Portal) return;
    // Starting from a failure lets an unreachable portal and one that refuses share the fallback
    // below.
    Result<std::unique_ptr<GlobalShortcuts>> shortcuts = fail("the desktop portals cannot be reached");
    if (portal) shortcuts = portal->global_shortcuts();
    if (shortcuts) {
        platform.shortcuts = std::move(*shortcuts);
        return;
    }
    // The custom shortcut is a GNOME setting, so KDE without its portal ends with None and only
    // the warning.
    choice.shortcuts = names_desktop(choice, "GNOME") ? ShortcutRoute::CustomShortcut : ShortcutRoute::None;
    log::warn(kPlatformLog, "The hotkey cannot be bound through the desktop's shortcut service{}: {}",
              choice.shortcuts == ShortcutRoute::CustomShortcut ? ", so a GNOME custom shortcut runs it" : "",
              shortcuts.error());
    if (choice.shortcuts == ShortcutRoute::CustomShortcut) platform.custom_shortcut = create_gnome_custom_shortcut();
}

}  // namespace

// The values fill Environment by position. All five are strings, so a changed order would still
// compile and would mix up the variables.
Environment read_environment() {
    return {variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE"), variable("XDG_CURRENT_DESKTOP"),
            variable("SWAYSOCK"), variable("HYPRLAND_INSTANCE_SIGNATURE")};
}

// The session type outranks the display: "x11" gives false even with WAYLAND_DISPLAY set, while
// "tty" with "wayland-0" gives true.
bool is_wayland(const Environment& environment) {
    if (environment.session_type == "wayland") return true;
    if (environment.session_type == "x11") return false;
    return !environment.wayland_display.empty();
}

// Starts from Choice's X11 defaults and overrides what the session can do better. Sway offering
// ext data-control and the virtual keyboard, with SWAYSOCK set, gets ExtDataControl,
// VirtualKeyboard, SwayIpc and no shortcuts. GNOME offering neither gets Portal for clipboard,
// keys and shortcuts, and focus None.
Choice choose(const Environment& environment, const std::vector<Global>& globals) {
    Choice choice;
    choice.desktops = split_desktops(environment.current_desktop);
    choice.wayland = is_wayland(environment);
    // An X11 session keeps every default, including no shortcut service, whatever its desktop.
    if (!choice.wayland) return choice;
    // Where both data-control protocols are offered, the ext one wins.
    if (const Global* ext = offered(globals, "ext_data_control_manager_v1")) {
        choice.clipboard = ClipboardRoute::ExtDataControl;
        choice.clipboard_version = ext->version;
    } else if (const Global* wlr = offered(globals, "zwlr_data_control_manager_v1")) {
        choice.clipboard = ClipboardRoute::WlrDataControl;
        choice.clipboard_version = wlr->version;
    }
    // Tested before the desktop names: a compositor that offers the protocol gets this route even
    // if it calls itself KDE or GNOME.
    if (offered(globals, "zwp_virtual_keyboard_manager_v1")) {
        choice.keys = KeySenderRoute::VirtualKeyboard;
        if (!environment.sway_socket.empty()) {
            choice.focus = FocusRoute::SwayIpc;
        } else if (!environment.hyprland_instance.empty()) {
            choice.focus = FocusRoute::Hyprland;
        } else {
            // Set explicitly, because the default would claim the X input focus.
            choice.focus = FocusRoute::None;
        }
    } else if (names_desktop(choice, "KDE")) {
        // KWin offers ordinary programs no virtual keyboard; its RemoteDesktop portal takes keys.
        choice.keys = KeySenderRoute::Portal;
        choice.focus = FocusRoute::KWin;
    } else if (names_desktop(choice, "GNOME") && choice.clipboard == ClipboardRoute::X11) {
        // Mutter offers neither protocol: the clipboard and the keys go through one portal session,
        // and nothing names the focused window.
        choice.clipboard = ClipboardRoute::Portal;
        // A GNOME session that does offer data-control skips this branch, so it keeps XTest and
        // the X input focus.
        choice.keys = KeySenderRoute::Portal;
        choice.focus = FocusRoute::None;
    }
    // The GlobalShortcuts portals of Plasma and GNOME (48+) bind the preferred trigger and report
    // press and release.
    if (names_desktop(choice, "KDE") || names_desktop(choice, "GNOME")) choice.shortcuts = ShortcutRoute::Portal;
    return choice;
}

// Reports the Choice as it stands, so it is called after the fallbacks have changed it.
std::vector<std::string> describe(const Choice& choice) {
    // Joined the way the variable had them, as in "ubuntu:GNOME".
    const std::string desktops =
        choice.desktops.empty() ? "unnamed" : fmt::format("{}", fmt::join(choice.desktops, ":"));
    return {
        fmt::format("Session: {} (desktop {})", choice.wayland ? "Wayland" : "X11", desktops),
        fmt::format("Key input: XInput2{}", choice.wayland ? " on XWayland (sees keys typed into X windows only)" : ""),
        fmt::format("Clipboard: {}", clipboard_text(choice)),
        fmt::format("Key sender: {}", keys_text(choice)),
        fmt::format("Focused window: {}", focus_text(choice.focus)),
        fmt::format("Shortcuts: {}", shortcuts_text(choice.shortcuts)),
    };
}

void create_session_backends(Platform& platform) {
    const Environment environment = read_environment();
    // Stays empty if the compositor cannot be asked. choose() then sees no protocols: GNOME and
    // KDE still get their portal routes, other desktops the X11 ones.
    std::vector<Global> globals;
    if (is_wayland(environment)) {
        auto listed = wayland_globals();
        if (listed) {
            globals = std::move(*listed);
        } else {
            log::warn(kPlatformLog, "The Wayland compositor could not be asked what it offers: {}", listed.error());
        }
    }
    Choice choice = choose(environment, globals);
    // Key input has no route in Choice: it is the X11 one in both kinds of session.
    platform.key_input = create_x11_key_input();
    std::shared_ptr<DesktopPortal> portal;
    // Connects only if a route needs it. The clipboard needs no test of its own, as choose() sets
    // its Portal route together with that of the keys.
    if (choice.keys == KeySenderRoute::Portal || choice.shortcuts == ShortcutRoute::Portal) {
        auto connected = connect_desktop_portal();
        if (connected) {
            portal = std::move(*connected);
        } else {
            log::warn(kPlatformLog, "The desktop portals cannot be reached: {}", connected.error());
        }
    }
    // Done before the remote-control and shortcut requests, so that the app id comes first. A
    // refusal is only logged and start-up goes on.
    if (portal && names_desktop(choice, "GNOME")) {
        if (auto registered = portal->register_app(app_id); !registered) {
            log::warn(kPlatformLog, "The desktop portals did not take the program's app id {}: {}", app_id,
                      registered.error());
        }
    }
    if (choice.clipboard == ClipboardRoute::Portal) {
        // As with the shortcuts, a missing portal and a failed request take the same way out.
        Result<DesktopPortal::RemoteControl> remote = fail("the desktop portals cannot be reached");
        if (portal) remote = portal->remote_control(platform.secret_store);
        if (remote) {
            // With both members set from one session, the null tests below skip the separate
            // makers.
            platform.clipboard = std::move(remote->clipboard);
            platform.keys = std::move(remote->keys);
        } else {
            // Without the Clipboard portal the release cannot paste into native windows; without the
            // portals' service an install is missing.
            const SenderFailure refusal =
                portal ? SenderFailure{SenderError::Unsupported, std::string(no_clipboard_portal)}
                       : SenderFailure{SenderError::Unavailable, std::string(no_portals)};
            // Kept on the platform apart from the log, with the same text that a refused paste
            // carries.
            platform.paste_limit = refusal.text;
            log::warn(kPlatformLog, "{} ({})", refusal.text, remote.error());
            // The clipboard is still empty here, so this reset makes the step below create the X11
            // one.
            choice.clipboard = ClipboardRoute::X11;
            choice.keys = KeySenderRoute::XTest;
            choice.focus = FocusRoute::X11;
            // XTest reaches X windows only, so the wrapper turns a paste aimed at a native window
            // into this refusal.
            platform.keys = x_windows_only(create_key_sender_factory(), refusal);
        }
    }
    // A clipboard from the portal session must not be replaced; the same holds for the keys.
    if (!platform.clipboard) platform.clipboard = make_clipboard(choice);
    if (!platform.keys) platform.keys = make_key_senders(choice, environment, portal.get());
    make_shortcuts(platform, choice, portal.get());
    // GNOME wins if the variable names both; any other desktop gives an empty text.
    platform.desktop = names_desktop(choice, "GNOME") ? "GNOME" : names_desktop(choice, "KDE") ? "KDE" : "";
    // Read only now, because making the key senders may have changed the focus route: KDE with a
    // failed KWin script gives false.
    platform.names_focused_window = choice.focus != FocusRoute::None;
    for (const std::string& line : describe(choice)) log::info(kPlatformLog, "{}", line);
}

}  // namespace app_lib::platform::session

namespace app_lib::platform {
namespace {

// Lets a key sender through only while an X window can be named as the focus. The check runs at
// every create(), since the focus moves between pastes.
class XWindowsOnly final : public KeySenderFactory {
public:
    XWindowsOnly(std::unique_ptr<KeySenderFactory> keys, SenderFailure refusal)
        : keys_(std::move(keys)), refusal_(std::move(refusal)) {}

    // The inner sender is made first because it is the one that can tell the focus. Its own
    // failure passes through unchanged; on a refusal the new sender is destroyed unused.
    tl::expected<std::unique_ptr<KeySender>, SenderFailure> create() override {
        auto sender = keys_->create();
        if (!sender) return sender;
        const WindowClass focused = (*sender)->focused_window_class();
        // Both parts must be empty: a window with the instance "xterm" and no class name still
        // passes.
        if (focused.instance.empty() && focused.name.empty()) return tl::unexpected(refusal_);
        return sender;
    }

private:
    std::unique_ptr<KeySenderFactory> keys_;
    // Copied into each refusal, so it stays intact for the next one.
    SenderFailure refusal_;
};

}  // namespace

// Takes over `keys`, which must not be null, as create() calls through it unchecked.
std::unique_ptr<KeySenderFactory> x_windows_only(std::unique_ptr<KeySenderFactory> keys, SenderFailure refusal) {
    return std::make_unique<XWindowsOnly>(std::move(keys), std::move(refusal));
}

}  // namespace app_lib::platform
