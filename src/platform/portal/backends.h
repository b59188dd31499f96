// The backends over the portal bus, which platform/desktop_portal.h hands out.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/result.h"
#include "platform/global_shortcuts.h"
#include "platform/key_sender.h"
#include "platform/portal/bus.h"

namespace app_lib::platform::portal {

std::unique_ptr<GlobalShortcuts> create_global_shortcuts(std::shared_ptr<Bus> bus);

std::unique_ptr<KeySenderFactory> create_remote_desktop_keys(std::shared_ptr<Bus> bus,
                                                             std::function<WindowClass()> focused);

// The function keeps the script loaded; the last copy's end unloads it.
Result<std::function<WindowClass()>> watch_kwin_focus(std::shared_ptr<Bus> bus,
                                                      const std::filesystem::path& script_dir);

}  // namespace app_lib::platform::portal
