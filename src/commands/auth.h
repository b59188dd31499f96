// Account commands: browser sign-in, session refresh, sign-out and the app lock; feedback and
// announcements.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account/announcements.h"
#include "account/auth.h"
#include "base/result.h"
#include "commands/context.h"

namespace app_lib::commands::dispatch {
class Table;
}

namespace app_lib::commands {

// How long complete_browser_auth waits for the browser.
inline constexpr std::chrono::milliseconds browser_auth_wait = std::chrono::seconds(300);

struct BrowserAuthStart {
    std::string url;
};

// Binds the loopback callback, marks the account "authenticating" and gives the sign-in page.
Result<BrowserAuthStart> begin_browser_auth(Context& ctx);
// Waits for the browser, exchanges the code and adopts the session; every failure locks the app.
Result<store::state::AuthState> complete_browser_auth(Context& ctx, std::chrono::milliseconds wait = browser_auth_wait);
// Ends the sign-in in progress at once, as the user asked: its wait answers "auth_cancelled", its
// listener closes and the app is locked. Without one, nothing changes. Gives the state after it.
Result<store::state::AuthState> cancel_browser_auth(Context& ctx);
// Renews a signed-in session (one request at a time: overlapping calls share its answer).
Result<store::state::AuthState> refresh_auth_session(Context& ctx);
Result<store::state::AuthState> logout_auth(Context& ctx);
store::state::AuthState get_auth_state(Context& ctx);

// Stores the tokens, saves the service's state and only then adopts it, re-syncs the hotkey
// listener and announces it. After a failed save memory keeps what auth.json holds, and the new
// tokens stay stored: the caller decides whether they go.
Result<store::state::AuthState> persist_authenticated_session(Context& ctx,
                                                              const account::auth::AuthApiResponse& response);

// Signs out at the service (best effort), saves the signed-out state for the same device id,
// deletes the tokens, stops the hotkey listener and announces it.
Result<store::state::AuthState> lock_app(Context& ctx, const std::string& reason);
// lock_app while `still_current` holds for the state (tested before the service is told and again
// under the lock); no value when it did not, and then nothing changed.
std::optional<Result<store::state::AuthState>> lock_app_if(
    Context& ctx, const std::string& reason, const std::function<bool(const store::state::AppState&)>& still_current);

Status send_feedback(Context& ctx, const std::string& text);
std::vector<account::announcements::Announcement> get_announcements(Context& ctx);
Status dismiss_announcement(Context& ctx, const std::string& id);

// The sign-in commands, and the observer that renews a session at once when any command is refused
// as "session_expired" while a retry waits.
void register_auth_commands(dispatch::Table& table);

// The account gate's refusal as the page reads it: "auth_required" unless signed in,
// "session_expired" when the session has expired, else no value.
std::optional<std::string> auth_error_for_state(
    const store::state::AuthState& auth, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace app_lib::commands

namespace app_lib::json {

template <>
struct RecordOf<commands::BrowserAuthStart> {
    static const Record<commands::BrowserAuthStart>& table();
};

}  // namespace app_lib::json
