// The backends over the portal bus, which platform/desktop_portal.h hands out.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/desktop_portal.h"
#include "platform/global_shortcuts.h"
#include "platform/key_sender.h"
#include "platform/portal/bus.h"
#include "platform/seat_keymap.h"
#include "platform/secret_store.h"

namespace app_lib::platform::portal {

// The RemoteDesktop portal, which the paste keys of both remote-desktop backends go through, and
// its device type of a keyboard.
inline constexpr const char* remote_desktop_interface = "org.freedesktop.portal.RemoteDesktop";
inline constexpr guint32 keyboard_device = 1;

// Fails when the desktop offers no GlobalShortcuts portal.
Result<std::unique_ptr<GlobalShortcuts>> create_global_shortcuts(std::shared_ptr<Bus> bus);

std::unique_ptr<KeySenderFactory> create_remote_desktop_keys(std::shared_ptr<Bus> bus,
                                                             std::function<WindowClass()> focused);

// The seat's codes of the paste keys, read for each paste as the user may change the layout; a US
// layout's, with a warning, when the compositor does not tell them. The portals' NotifyKeyboardKeycode
// takes evdev codes, which the desktop reads through the seat's keymap.
PasteKeyCodes seat_paste_key_codes_or_us(SeatKeymap& keymap);

Result<DesktopPortal::RemoteControl> create_remote_control(std::shared_ptr<Bus> bus,
                                                           std::shared_ptr<SecretStore> secrets);

// Names the program to the portals by the app id of its installed desktop file; before any other
// portal call of the connection.
Status register_app(Bus& bus, const std::string& app_id);

// The function keeps the script loaded; the last copy's end unloads it.
Result<std::function<WindowClass()>> watch_kwin_focus(std::shared_ptr<Bus> bus,
                                                      const std::filesystem::path& script_dir);

}  // namespace app_lib::platform::portal
