// The choice of the platform backends from the session's environment and the compositor's globals.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_clipboard.h"
#include "platform/session.h"

namespace app_lib::platform::session {
namespace {

// The second value is the version the compositor announces. For the wlr interface it ends up in
// the expected Choice: wlr_v2 gives 2 there and wlr_v1 gives 1.
const Global wlr_v2{"zwlr_data_control_manager_v1", 2};
const Global wlr_v1{"zwlr_data_control_manager_v1", 1};
const Global ext_v1{"ext_data_control_manager_v1", 1};
const Global virtual_keyboard{"zwp_virtual_keyboard_manager_v1", 1};
const Global seat{"wl_seat", 7};

// One row of the table below. The environment's five strings go by position: the Wayland display,
// the session type, the desktop, sway's socket and Hyprland's value, with an empty string standing
// for unset. The name only labels a failure.
struct Case {
    const char* name;
    Environment environment;
    std::vector<Global> globals;
    Choice expected;
};

TEST(SessionChoice, PicksTheBackendsFromTheEnvironmentAndWhatTheCompositorOffers) {
    // Rows are aggregates filled by position, so the fields an expected Choice leaves out take its
    // defaults: {false, {}} is an X11 session without a desktop name. A change in the order of
    // Choice's or Environment's fields needs the same change here. The desktop string is split at
    // colons, so "ubuntu:GNOME" must give the two names "ubuntu" and "GNOME".
    const std::vector<Case> cases = {
        {"an X11 session", {"", "x11", "XFCE", "", ""}, {}, {false, {"XFCE"}}},
        {"X11 by its type even with a Wayland display set (a nested compositor)",
         {"wayland-1", "x11", "", "", ""},
         {wlr_v2, virtual_keyboard},
         {false, {}}},
        {"no session type, no Wayland display: X11", {"", "", "", "", ""}, {}, {false, {}}},
        {"sway: data-control, the virtual keyboard, the focus over its IPC",
         {"wayland-1", "wayland", "sway", "/run/user/1000/sway-ipc.sock", ""},
         {seat, wlr_v2, virtual_keyboard},
         {true, {"sway"}, ClipboardRoute::WlrDataControl, 2, KeySenderRoute::VirtualKeyboard, FocusRoute::SwayIpc}},
        {"a Wayland display without a session type (started from a terminal)",
         {"wayland-1", "", "", "/run/sway.sock", ""},
         {wlr_v1, virtual_keyboard},
         {true, {}, ClipboardRoute::WlrDataControl, 1, KeySenderRoute::VirtualKeyboard, FocusRoute::SwayIpc}},
        {"Hyprland: ext data-control preferred, the focus from Hyprland",
         {"wayland-1", "wayland", "Hyprland", "", "abc_123"},
         {wlr_v2, ext_v1, virtual_keyboard},
         {true,
          {"Hyprland"},
          ClipboardRoute::ExtDataControl,
          1,
          KeySenderRoute::VirtualKeyboard,
          FocusRoute::Hyprland}},
        {"another wlroots compositor: nothing names the focused window",
         {"wayland-0", "wayland", "river", "", ""},
         {wlr_v2, virtual_keyboard},
         {true, {"river"}, ClipboardRoute::WlrDataControl, 2, KeySenderRoute::VirtualKeyboard, FocusRoute::None}},
        {"KDE: data-control, the portals' keys and shortcuts, the focus from a KWin script",
         {"wayland-0", "wayland", "KDE", "", ""},
         {seat, wlr_v2},
         {true,
          {"KDE"},
          ClipboardRoute::WlrDataControl,
          2,
          KeySenderRoute::Portal,
          FocusRoute::KWin,
          ShortcutRoute::Portal}},
        {"GNOME: the clipboard, the keys and the shortcuts through the portals",
         {"wayland-0", "wayland", "ubuntu:GNOME", "", ""},
         {seat},
         {true,
          {"ubuntu", "GNOME"},
          ClipboardRoute::Portal,
          0,
          KeySenderRoute::Portal,
          FocusRoute::None,
          ShortcutRoute::Portal}},
        {"a Wayland session whose compositor could not be asked", {"", "wayland", "", "", ""}, {}, {true, {}}},
    };
    // A mismatch is reported with the row's name and the loop goes on, so one run shows each row
    // that fails.
    for (const Case& c : cases) {
        EXPECT_EQ(choose(c.environment, c.globals), c.expected) << c.name;
    }
}

TEST(SessionChoice, DescribesEachInterfaceOnALineOfItsOwn) {
    // These choices are built by hand and don't come from choose(), so the wording is tested apart
    // from the choosing.
    const Choice sway{
        true, {"sway"}, ClipboardRoute::WlrDataControl, 2, KeySenderRoute::VirtualKeyboard, FocusRoute::SwayIpc};
    // Comparing the whole vector fixes the number of lines and their order as well as the words;
    // the checks by index further down depend on that order.
    EXPECT_EQ(describe(sway), (std::vector<std::string>{
                                  "Session: Wayland (desktop sway)",
                                  "Key input: XInput2 on XWayland (sees keys typed into X windows only)",
                                  "Clipboard: Wayland data-control (zwlr_data_control_manager_v1)",
                                  "Key sender: Wayland virtual keyboard",
                                  "Focused window: sway IPC",
                                  "Shortcuts: none",
                              }));
    // A default Choice is a plain X11 session, so this also holds the defaults that the shortened
    // rows above lean on.
    EXPECT_EQ(describe(Choice{}), (std::vector<std::string>{
                                      "Session: X11 (desktop unnamed)",
                                      "Key input: XInput2",
                                      "Clipboard: X11 selections",
                                      "Key sender: XTest",
                                      "Focused window: X input focus",
                                      "Shortcuts: none",
                                  }));
    const Choice kde{true,
                     {"KDE"},
                     ClipboardRoute::WlrDataControl,
                     2,
                     KeySenderRoute::Portal,
                     FocusRoute::KWin,
                     ShortcutRoute::Portal};
    EXPECT_EQ(describe(kde)[3], "Key sender: desktop portal (RemoteDesktop)");
    EXPECT_EQ(describe(kde)[4], "Focused window: KWin script");
    EXPECT_EQ(describe(kde)[5], "Shortcuts: desktop portal (GlobalShortcuts)");
    // CustomShortcut appears here although the GNOME row above expects the shortcut portal:
    // describe() has to word each route it is given, whichever one choose() picks.
    const Choice gnome{true,
                       {"GNOME"},
                       ClipboardRoute::Portal,
                       0,
                       KeySenderRoute::Portal,
                       FocusRoute::None,
                       ShortcutRoute::CustomShortcut};
    EXPECT_EQ(describe(gnome)[4],
              "Focused window: none (every window pastes with the setting's keys, Control+V unless set)");
    EXPECT_EQ(describe(gnome)[5], "Shortcuts: GNOME's custom shortcut running the hotkey sender's toggle");
}

// XTest on XWayland reaches X windows only: while a native window has the keyboard, X's focus names
// no window and no sender is made.
TEST(XWindowsOnly, RefusesWhileNoXWindowHasTheFocus) {
    // `focused` is what the fake reports as the focused window, `inner_error` makes the wrapped
    // factory itself fail, and `expected` is the failure that must come out, or nothing when a
    // sender must be made.
    struct Case {
        WindowClass focused;
        std::optional<SenderFailure> inner_error;
        std::optional<SenderFailure> expected;
    };
    // The two failures differ in code and in text, so the checks can tell the wrapped factory's
    // own error from the wrapper's refusal.
    const SenderFailure closed{SenderError::Unavailable, "cannot open the X display"};
    const SenderFailure refusal{SenderError::Unsupported, "no paste here"};
    // A window counts as soon as either part of its class is filled, as {"", "Gedit"} shows with
    // its empty name. With both parts empty the refusal comes back, unless the wrapped factory
    // failed first: then its error passes through unchanged.
    const std::vector<Case> cases = {
        {{"xterm", "XTerm"}, std::nullopt, std::nullopt},
        {{"", "Gedit"}, std::nullopt, std::nullopt},
        {{}, std::nullopt, refusal},
        {{}, closed, closed},
    };
    for (const Case& c : cases) {
        auto fake = std::make_unique<fakes::FakeKeys>();
        // The fake is set up before the wrapper is made because std::move gives it away; after
        // that the test has no pointer to it.
        fake->focused = c.focused;
        fake->create_error = c.inner_error;
        auto keys = x_windows_only(std::move(fake), refusal);
        auto made = keys->create();
        // This must be an ASSERT: error() may be read only when there is no value, so a sender
        // made against expectation has to end the test here.
        ASSERT_EQ(made.has_value(), !c.expected) << c.focused.name;
        if (c.expected) {
            EXPECT_EQ(made.error().code, c.expected->code);
            EXPECT_EQ(made.error().text, c.expected->text);
        }
    }
}

}  // namespace
}  // namespace app_lib::platform::session
