/*
 * Signs the desktop app in through the browser, renews the session, locks it again, and registers
 * the commands for this. A sign-in takes two calls: begin_browser_auth starts a loopback listener
 * and leaves a pending sign-in in the shared state, then complete_browser_auth takes its receiver,
 * waits for the callback and exchanges the code for tokens. New sessions and renewals both pass
 * through persist_authenticated_session, and sessions end in lock_app_if; both hold the auth
 * store's changing() mutex for the change and announce it afterwards. SessionRefresh lets one
 * renewal run at a time and keeps one retry timer at most.
 */
#include "commands/auth.h"

#include <algorithm>
#include <future>

#include "account/auth_callback.h"
#include "account/callback_channel.h"
#include "account/feedback.h"
#include "account/token_store.h"
#include "commands/answers.h"
#include "base/build_settings.h"
#include "base/log.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "commands/hotkey.h"
#include "commands/recording.h"
#include "store/gate.h"
#include "store/saves.h"
#include "store/settings.h"

namespace app_lib::commands {
namespace {

using store::state::AuthState;
using store::state::AuthStatus;

// Callers pass their own copy of the state and have released the state lock by now, so it is not
// held during the emit.
void announce_auth_state(Context& ctx, const AuthState& auth) {
    ctx.events.emit(events::Event::AuthStateChanged, store::state::to_json(auth));
}

platform::SecretStore& secret_store(Context& ctx) { return *ctx.platform.secret_store; }

// After a refresh that could not reach the service: one retry pending. Gives its wait.
std::chrono::milliseconds schedule_refresh_retry(Context& ctx) {
    // The task clears the pending mark before it refreshes: were it still set, another failure
    // would find a retry pending and schedule none. It holds `ctx` by reference, so the context
    // must outlive the timer.
    return ctx.session_refresh->schedule_retry(ctx.timers, [&ctx] {
        ctx.session_refresh->retry_fired();
        (void)refresh_auth_session(ctx);
    });
}

// The session is renewed or over.
void end_refresh_retries(Context& ctx) { ctx.session_refresh->end_retries(ctx.timers); }

// Run by the leader of a flight only. A locked secret store or an unreachable service keeps the
// session; missing tokens or a refusal by the service lock the app.
Result<AuthState> refresh_once(Context& ctx) {
    std::string device_id;
    {
        store::state::Lock locked(*ctx.state);
        // Not being signed in counts as success: the state comes back unchanged, with neither the
        // secret store nor the service asked.
        if (locked->auth.status != AuthStatus::Authenticated) return locked->auth;
        device_id = locked->auth.device_id;
    }
    auto tokens = account::auth::load_secure_tokens(secret_store(ctx));
    if (!tokens && tokens.error().code == account::auth::LoadError::Locked) {
        // The user dismissed the unlock prompt: the tokens are still there, and so is the session.
        log::warn(kCommandsLog, "Session refresh skipped; keeping the session: {}", tokens.error().text);
        // No retry is scheduled here, unlike in the offline case below, so no new timer loads the
        // tokens again.
        return fail(tokens.error().text);
    }
    if (!tokens) {
        (void)lock_app(ctx, "desktop tokens missing during refresh");
        return fail(answers::session_expired);
    }
    auto renewed = account::auth::refresh_session(tokens->refresh_token, device_id);
    if (!renewed && !account::auth::refused(renewed.error())) {
        // Offline, or the service is down: the session stays, and is renewed once it answers.
        const auto wait = schedule_refresh_retry(ctx);
        log::warn(kCommandsLog, "Session refresh failed; keeping the session and trying again in {} s: {}",
                  std::chrono::duration_cast<std::chrono::seconds>(wait).count(), renewed.error().text);
        return fail(renewed.error().text);
    }
    // Only a refusal is left here. The service's text goes to the lock reason, while the caller
    // gets the fixed code that the front end matches.
    if (!renewed) {
        (void)lock_app(ctx, "refresh failed: " + renewed.error().text);
        return fail(answers::session_expired);
    }
    end_refresh_retries(ctx);
    // A renewal whose auth.json save fails keeps the session as memory and auth.json hold it,
    // with the renewed tokens.
    return persist_authenticated_session(ctx, *renewed);
}

}  // namespace

// Choosing the leader and publishing its future happen under one mutex, so two callers can't both
// lead. A follower's own promise stays unused; the leader's must be fresh, since a promise gives
// its future only once.
SessionRefresh::Flight SessionRefresh::join(std::promise<Result<store::state::AuthState>>& promise) {
    MutexLock lock(mutex_);
    Flight flight;
    if (active_) {
        ++followers_;
    } else {
        flight.leader = true;
        active_ = true;
        followers_ = 0;
        running_ = promise.get_future().share();
    }
    // Each caller gets its own copy of the shared future, so a follower still waiting keeps its
    // answer when a later leader replaces `running_`.
    flight.answer = running_;
    return flight;
}

void SessionRefresh::land() {
    MutexLock lock(mutex_);
    active_ = false;
}

// The wait doubles with each scheduled retry up to the longest. With first = 10 s and longest = 60
// s, the waits after end_retries() are 10, 20, 40, 60 and 60 s.
std::chrono::milliseconds SessionRefresh::schedule_retry(runtime::Timers& timers, runtime::Task retry) {
    MutexLock lock(mutex_);
    const auto wait = next_wait_.count() > 0 ? next_wait_ : waits_.first;
    // With a retry already pending, the new task is dropped and the wait is not doubled again.
    if (retry_) return wait;
    next_wait_ = std::min(wait * 2, waits_.longest);
    // The id is stored under the mutex that retry_fired() takes, so a timer firing at once on
    // another thread can't clear it before it is set.
    retry_ = timers.after(wait, std::move(retry));
    return wait;
}

// Leaves `next_wait_` alone, so if this attempt fails too, the following one waits longer.
void SessionRefresh::retry_fired() {
    MutexLock lock(mutex_);
    retry_.reset();
}

// True hands the cancelled timer's work to the caller, who must refresh or schedule anew. When the
// cancel fails, the mark stays for retry_fired() to clear.
bool SessionRefresh::take_retry(runtime::Timers& timers) {
    MutexLock lock(mutex_);
    if (!retry_ || !timers.cancel(*retry_)) return false;
    retry_.reset();
    return true;
}

// Clears the mark whether or not the cancel succeeded. A zero wait makes schedule_retry() start
// over from the first wait.
void SessionRefresh::end_retries(runtime::Timers& timers) {
    MutexLock lock(mutex_);
    if (retry_) timers.cancel(*retry_);
    retry_.reset();
    next_wait_ = std::chrono::milliseconds(0);
}

bool SessionRefresh::retry_pending() const {
    MutexLock lock(mutex_);
    return retry_.has_value();
}

bool SessionRefresh::refreshing() const {
    MutexLock lock(mutex_);
    return active_;
}

// Callers that joined the current flight besides its leader. The count outlasts the landing and
// returns to zero when the next leader joins.
std::size_t SessionRefresh::followers() const {
    MutexLock lock(mutex_);
    return followers_;
}

// A timer already running keeps its wait, and so does a next wait already worked out; the new
// first wait applies once end_retries() has set that to zero.
void SessionRefresh::set_waits(Waits waits) {
    MutexLock lock(mutex_);
    waits_ = waits;
}

Result<BrowserAuthStart> begin_browser_auth(Context& ctx) {
    {
        store::state::Lock locked(*ctx.state);
        if (locked->auth.status == AuthStatus::Authenticated) return fail(answers::already_authenticated);
        // Both conditions are needed: an Authenticating status with no pending sign-in has nothing
        // to complete, so a new start is let through.
        if (locked->auth.status == AuthStatus::Authenticating && locked->pending_browser_auth) {
            return fail(answers::auth_in_progress);
        }
    }
    if (auto usable = account::auth::check_base_url(); !usable) {
        log::error(kCommandsLog, "Desktop browser auth not started: {}", usable.error());
        return fail(usable.error());
    }
    // Bound before the URL is built, because the callback address in it carries the port the
    // listener got.
    auto listener = account::auth::LoopbackListener::bind();
    if (!listener) return fail("Failed to bind local auth callback port: " + listener.error());
    auto port = listener->port();
    if (!port) return fail("Failed to resolve local auth callback address: " + port.error());
    // Goes into the URL and into the pending sign-in; complete_browser_auth() accepts only a
    // callback that brings the same value back.
    const std::string expected_state = store::settings::new_device_id();
    auto channel = account::auth::callback_channel();
    if (!channel) return fail("Failed to spawn auth callback listener: " + channel.error());
    auto spawned =
        account::auth::spawn_browser_callback_listener(std::move(*listener), expected_state, std::move(channel->first));
    if (!spawned) return fail(spawned.error());

    std::string url;
    std::string device_id;
    AuthState announced;
    {
        store::state::Store<AuthState>& store = ctx.stores->auth;
        MutexLock changing(store.changing());
        // Builds the new state from a copy and leaves the shared one alone. The device id is kept
        // and the former user's fields are emptied; `url` and `device_id` are filled on the way
        // for use after the change.
        const auto signing_in = [&](const store::state::AppState& s) -> Result<AuthState> {
            const std::string callback = "http://127.0.0.1:" + std::to_string(*port) + "/callback";
            device_id = s.auth.device_id;
            url = account::auth::build_browser_auth_url(callback, expected_state, device_id, build::app_version);
            AuthState auth = s.auth;
            auth.status = AuthStatus::Authenticating;
            auth.user_id.reset();
            auth.email.reset();
            auth.session_id.reset();
            auth.expires_at.reset();
            auth.entitlement_status = "pending";
            return auth;
        };
        // The receiver moves into the shared state here, together with the Authenticating status,
        // so complete_browser_auth() finds both or neither.
        const auto keep = [&](store::state::AppState& s, AuthState auth) {
            s.auth = std::move(auth);
            s.pending_browser_auth =
                std::make_shared<account::auth::PendingBrowserAuth>(std::move(channel->second), expected_state);
            announced = s.auth;
        };
        // After a failed save the receiver goes with `channel`, which ends the listener.
        if (auto saved = store.change(*ctx.state, signing_in, keep); !saved) return fail(saved.error());
    }
    announce_auth_state(ctx, announced);
    log::info(kCommandsLog, "Started desktop browser auth for device {}", device_id);
    return BrowserAuthStart{url};
}

// Serves one sign-in once: the receiver is taken out at the start, so a second call for it answers
// auth_not_started. Failures after that go through end_sign_in, which locks the app only while
// this sign-in is still the current one.
Result<AuthState> complete_browser_auth(Context& ctx, std::chrono::milliseconds wait) {
    std::optional<account::auth::CallbackReceiver> receiver;
    std::weak_ptr<account::auth::PendingBrowserAuth> sign_in;
    std::string expected_state;
    std::string device_id;
    {
        store::state::Lock locked(*ctx.state);
        auto& pending = locked->pending_browser_auth;
        if (!pending || !pending->receiver) return fail(answers::auth_not_started);
        receiver = std::move(pending->receiver);
        // A moved-from optional still holds a value, so without this reset a second call would
        // pass the check above.
        pending->receiver.reset();
        // Held weakly, so this call does not keep alive a sign-in that a lock or a newer start has
        // dropped.
        sign_in = pending;
        expected_state = pending->expected_state;
        device_id = locked->auth.device_id;
    }
    // A sign-out or a newer sign-in has taken over from this one: it may no longer lock or sign in.
    const auto still_current = [sign_in](const store::state::AppState& s) {
        // Compared by identity, so a newer sign-in never passes for this one. The null test
        // matters: an expired pointer would otherwise equal an empty `pending_browser_auth`.
        const auto mine = sign_in.lock();
        return mine && mine == s.pending_browser_auth;
    };
    const auto end_sign_in = [&](const std::string& reason) { (void)lock_app_if(ctx, reason, still_current); };
    auto callback = receiver->wait_for(wait);
    receiver.reset();
    if (!callback) {
        if (callback.error() == account::auth::CallbackWaitError::TimedOut) {
            end_sign_in("browser auth timed out");
            return fail(answers::auth_timeout);
        }
        end_sign_in("browser auth channel closed");
        return fail(answers::auth_cancelled);
    }
    // Checked before the code is used, so a callback that doesn't belong to this sign-in never
    // gets its code exchanged.
    if (callback->state != expected_state) {
        end_sign_in("browser auth state mismatch");
        return fail(answers::auth_state_mismatch);
    }
    // The wait may have been long; if the sign-in was cancelled or replaced meanwhile, its code is
    // not exchanged.
    if (!ctx.state->with(still_current)) return fail(answers::auth_cancelled);
    auto exchanged = account::auth::exchange_code(callback->code, device_id, build::app_version);
    if (!exchanged) {
        end_sign_in(exchanged.error());
        return fail(exchanged.error());
    }
    auto adopted = persist_authenticated_session(ctx, *exchanged);
    if (!adopted) {
        // Whether the tokens or auth.json failed, the sign-in ends locked with no tokens kept.
        end_sign_in(adopted.error());
        return fail(adopted.error());
    }
    log::info(kCommandsLog, "Desktop browser auth completed: signed in on device {} (entitlement {})",
              adopted->device_id, adopted->entitlement_status);
    return *adopted;
}

// With no sign-in pending this is no error: the current state is returned and nothing is locked.
// Otherwise the pending sign-in is dropped, and a complete_browser_auth() under way finds itself
// no longer current.
Result<AuthState> cancel_browser_auth(Context& ctx) {
    auto ended = lock_app_if(ctx, "browser auth cancelled by the user",
                             [](const store::state::AppState& s) { return s.pending_browser_auth != nullptr; });
    if (!ended) return get_auth_state(ctx);
    return *ended;
}

// The tokens are stored first, so if that fails the auth state is untouched. Shared by sign-in and
// renewal; a failed save returns before the hotkey sync and the announcement.
Result<AuthState> persist_authenticated_session(Context& ctx, const account::auth::AuthApiResponse& response) {
    if (auto stored =
            account::auth::save_secure_tokens(secret_store(ctx), {response.access_token, response.refresh_token});
        !stored) {
        return fail(stored.error());
    }
    const AuthState& adopted = response.auth_state;
    {
        store::state::Store<AuthState>& store = ctx.stores->auth;
        MutexLock changing(store.changing());
        auto saved = store.change(
            *ctx.state, [&](const store::state::AppState&) { return Result<AuthState>(adopted); },
            [](store::state::AppState& s, AuthState auth) {
                s.auth = std::move(auth);
                // Ends the sign-in in the same change that adopts its session, so a later cancel
                // finds nothing pending.
                s.pending_browser_auth.reset();
            });
        if (!saved) return fail(saved.error());
    }
    (void)sync_hotkey_listener(ctx);
    announce_auth_state(ctx, adopted);
    return adopted;
}

Result<AuthState> refresh_auth_session(Context& ctx) {
    // Two refreshes with one refresh token would race at the service; later callers wait for
    // the one in progress and share its answer.
    SessionRefresh& flight = *ctx.session_refresh;
    std::promise<Result<AuthState>> promise;
    const SessionRefresh::Flight joined = flight.join(promise);
    // Blocks until the leader has its answer, and rethrows if the leader threw. Callers must not
    // hold the state lock, which refresh_once() takes.
    if (!joined.leader) return joined.answer.get();
    try {
        Result<AuthState> answer = refresh_once(ctx);
        // Landing comes before the answer: the other way round, a woken follower asking again
        // could join the finished flight and get the old answer.
        flight.land();
        promise.set_value(answer);
        return answer;
    } catch (...) {
        // Waiters see the same failure, and the next refresh starts afresh.
        flight.land();
        promise.set_exception(std::current_exception());
        throw;
    }
}

namespace {

// For a command refused as "session_expired": a renewal waiting for its retry runs now, on a
// worker (one at a time, as ever), so the next command passes once the service answers. Without a
// retry pending, nothing happens.
void hasten_refresh_retry(Context& ctx) {
    // Of several commands refused at once, only one gets the timer; the others return here.
    if (!ctx.session_refresh->take_retry(ctx.timers)) return;
    if (auto spawned = ctx.tasks.run([&ctx] { (void)refresh_auth_session(ctx); }); !spawned) {
        log::warn(kCommandsLog, "Session refresh not started at once: {}", spawned.error());
        // take_retry() has already cancelled the timer, so without a new one no retry would be
        // left.
        schedule_refresh_retry(ctx);
    }
}

}  // namespace

Result<AuthState> lock_app(Context& ctx, const std::string& reason) {
    // The condition always holds, so the result is never nullopt and can be dereferenced.
    return *lock_app_if(ctx, reason, [](const store::state::AppState&) { return true; });
}

// Gives nullopt when `still_current` refuses, and a failure when the session ended in memory but
// its save failed. The condition runs under the state lock, so it must not take that lock itself.
std::optional<Result<AuthState>> lock_app_if(Context& ctx, const std::string& reason,
                                             const std::function<bool(const store::state::AppState&)>& still_current) {
    // An early test that spares the token load and the logout call; the one under the locks below
    // decides, since the state can change during that call.
    if (!ctx.state->with(still_current)) return std::nullopt;
    if (auto tokens = account::auth::load_secure_tokens(secret_store(ctx))) {
        (void)account::auth::logout_session(tokens->refresh_token);
    }
    AuthState signed_out;
    Status saved;
    {
        // Over in memory at once; auth.json follows, in the order of the changes.
        store::state::Store<AuthState>& store = ctx.stores->auth;
        // Taken before the state lock and held through the write, while the state lock is released
        // first, so readers don't wait for the file.
        MutexLock changing(store.changing());
        {
            store::state::Lock locked(*ctx.state);
            if (!still_current(*locked)) return std::nullopt;
            // The device id survives the lock, so the next sign-in uses the same one.
            locked->auth = AuthState::locked(locked->auth.device_id);
            locked->pending_browser_auth.reset();
            locked->recording_state = store::state::RecordingState::Idle;
            locked->hotkey_status = store::state::HotkeyStatus::Idle;
            signed_out = locked->auth;
        }
        saved = store.write(signed_out);
    }
    // Stops a waiting retry from firing for a session that is over, and lets the next session
    // start from the first wait.
    end_refresh_retries(ctx);
    // A dictation in progress ends as cancel_recording ends it: nothing is captured once locked.
    if (ctx.recording) end_capture(*ctx.recording);
    // The tokens go even when auth.json could not be saved: the session is over in memory.
    (void)account::auth::clear_secure_tokens(secret_store(ctx));
    ctx.hotkey_listener.stop();
    ctx.events.emit(events::Event::HotkeyStatus, "idle");
    announce_auth_state(ctx, signed_out);
    log::info(kCommandsLog, "Desktop app locked: {}", reason);
    // Reported only now, so a failed save does not cut the teardown above short.
    if (!saved) return fail(saved.error());
    return signed_out;
}

Result<AuthState> logout_auth(Context& ctx) { return lock_app(ctx, "user initiated logout"); }

AuthState get_auth_state(Context& ctx) {
    return ctx.state->with([](auto& s) { return s.auth; });
}

Status send_feedback(Context& ctx, const std::string& text) {
    return account::feedback::send_feedback_command(account::feedback::Sender::program(), text, *ctx.state);
}

std::vector<account::announcements::Announcement> get_announcements(Context&) {
    return account::announcements::fetch_announcements(build::app_version);
}

Status dismiss_announcement(Context&, const std::string& id) { return account::announcements::dismiss(id); }

// Gives nullopt when the gate lets the command through. Any refusal other than SignedOut becomes
// session_expired, the code that also sets off hasten_refresh_retry().
std::optional<std::string> auth_error_for_state(const store::state::AuthState& auth,
                                                std::chrono::system_clock::time_point now) {
    const auto refused = store::state::gate_refusal(auth, now);
    if (!refused) return std::nullopt;
    return *refused == store::state::GateRefusal::SignedOut ? answers::auth_required : answers::session_expired;
}

void register_auth_commands(dispatch::Table& table) {
    table.on_refused(answers::session_expired, hasten_refresh_retry);
    table.add("begin_browser_auth", &begin_browser_auth);
    // Wrapped in a lambda because a function pointer would lose the default for `wait`.
    table.add("complete_browser_auth", [](Context& ctx) { return complete_browser_auth(ctx); });
    table.add("cancel_browser_auth", &cancel_browser_auth);
    table.add("refresh_auth_session", &refresh_auth_session);
    table.add("logout_auth", &logout_auth);
    table.add("get_account_service", [](Context&) { return account::auth::service_in_use(); });
    table.add("get_auth_state", &get_auth_state);
    table.add("get_announcements", &get_announcements);
    table.add("dismiss_announcement", {"id"}, &dismiss_announcement);
    table.add("send_feedback", {"text"}, &send_feedback);
}

}  // namespace app_lib::commands

namespace app_lib::json {

const Record<commands::BrowserAuthStart>& RecordOf<commands::BrowserAuthStart>::table() {
    using commands::BrowserAuthStart;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const Record<BrowserAuthStart> record{"BrowserAuthStart", {written("url", &BrowserAuthStart::url)}};
    return record;
}

}  // namespace app_lib::json
