// Hotkey and accessibility commands, and the re-sync that keeps the hotkey listener running
// exactly while the account is signed in and onboarding is complete.
#pragma once

#include <string>

#include "base/result.h"
#include "commands/context.h"
#include "hotkey/service.h"

namespace app_lib::dispatch {
class Table;
}

namespace app_lib::commands {

// Creates the program's hotkey listener over ctx.platform.key_input and fills the hotkey entries
// of ctx.services (start, stop, re-sync). Without a key input the entries stay empty.
void install_hotkey_services(Context& ctx, hotkey::Options options = {});

// Starts, restarts or stops the listener by the run condition and records the outcome in
// hotkey_status with a hotkey-status event. A listener already running its active tap for the
// same hotkey is left alone, so a held hotkey survives a session refresh.
Status sync_hotkey_listener(Context& ctx);

std::string get_hotkey_status(Context& ctx);
Status retry_hotkey_listener(Context& ctx);
Result<hotkey::CapturedKey> capture_next_key(Context& ctx);
// On X11: the server offers XInput 2.1+ and XTest.
bool check_accessibility_permission(Context& ctx);
// There is no permission prompt on X11; this does nothing.
void request_accessibility_permission(Context& ctx);

void register_hotkey_commands(dispatch::Table& table);

}  // namespace app_lib::commands
