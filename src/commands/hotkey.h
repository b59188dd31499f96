// Hotkey and accessibility commands, and the re-sync that keeps the hotkey listener running
// exactly while the account is signed in and onboarding is complete.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "commands/context.h"
#include "hotkey/listener.h"

namespace app_lib::commands::dispatch {
class Table;
}

namespace app_lib::commands {

// The hotkey listener's `on_listener_lost`: records hotkey_status "failed" with a hotkey-status event.
std::function<void(const std::string& reason)> hotkey_listener_lost(store::state::StateHandle shared,
                                                                    events::Emitter& events);

// Starts, restarts or stops the listener by the run condition and records the outcome in
// hotkey_status with a hotkey-status event. A listener already running its active tap for the
// same hotkey is left alone, so a held hotkey survives a session refresh.
Status sync_hotkey_listener(Context& ctx);

store::state::HotkeyStatus get_hotkey_status(Context& ctx);
Status retry_hotkey_listener(Context& ctx);
Result<hotkey::CapturedKey> capture_next_key(Context& ctx);
// How the hotkey reaches the program, with the compositor's lines for `hotkey` (the page's, which
// may be newer than the stored one).
store::state::HotkeyRoute get_hotkey_route(Context& ctx, const std::string& hotkey);
// Where a custom shortcut of the desktop's settings runs the hotkey (GNOME without a shortcut
// service): binds the stored hotkey to the hotkey sender's toggle there. The user asks for it.
Status add_custom_shortcut(Context& ctx);
// On X11: the server offers XInput 2.1+ and XTest. Where the desktop asks its consent to the paste
// keys (GNOME's remote control): that consent is kept and not known refused.
bool check_accessibility_permission(Context& ctx);
// There is no permission prompt on X11; this does nothing. Where the desktop asks a consent, this
// asks it (the desktop's dialog) and answers once the user has; a refusal is only logged.
void request_accessibility_permission(Context& ctx);
// What no paste of the desktop's reaches, as the user is told it; empty where it reaches every window.
std::string get_paste_limit(Context& ctx);
// What the accessibility trust is here: "remoteControl" where it is the desktop's consent to the
// paste keys, which request_accessibility_permission asks; "none" where there is nothing to ask.
std::string get_accessibility_kind(Context& ctx);
// A paste refused for lack of trust: an active or idle status (the listener started at launch
// records none) becomes accessibility_required (with its event), so that the page asks again.
void note_paste_untrusted(Context& ctx);

void register_hotkey_commands(dispatch::Table& table);

}  // namespace app_lib::commands
