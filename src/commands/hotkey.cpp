/*
 * Answers the page's hotkey and accessibility requests by joining two things: the listener service
 * held by the context and the hotkey_status kept in the shared state. A request that starts or
 * stops the listener first copies the settings it needs under the state lock, releases it, and
 * only then calls the service, because recording the outcome takes that lock again. The outcome is
 * stored and sent as an event together, so a page that follows the events need not poll. The
 * remaining requests describe how the hotkey reaches the program on this desktop and pass on the
 * question of permission.
 */
#include "commands/hotkey.h"

#include "commands/answers.h"
#include "commands/dispatch.h"
#include "commands/auth.h"
#include "base/log.h"
#include "commands/context.h"
#include "hotkey/compositor_bindings.h"

namespace app_lib::commands {
namespace {

// Signed in and onboarding complete; the session's expiry plays no part.
bool listener_should_run(const store::state::AppState& s) {
    // Reads two fields of the state, so the caller holds the state lock.
    return s.auth.status == store::state::AuthStatus::Authenticated && s.settings.onboarding_complete;
}

// Stores and emits under one hold of the lock, so that events leave in the order in which the
// statuses were stored. It takes the lock itself: call it after releasing your own.
void set_status(store::state::SharedState& shared, events::Emitter& events, store::state::HotkeyStatus status) {
    store::state::Lock locked(shared);
    locked->hotkey_status = status;
    events.emit(events::Event::HotkeyStatus, std::string(store::state::to_string(status)));
}

void set_status(Context& ctx, store::state::HotkeyStatus status) { set_status(*ctx.state, ctx.events, status); }

// Records the outcome of a (re)start.
Status record_start(Context& ctx, const hotkey::Started& started) {
    if (started) {
        set_status(ctx, store::state::HotkeyStatus::Active);
        return {};
    }
    // Missing trust gets its own status because the user can act on it; any other start error
    // becomes Failed. The error's text goes back to the caller in both cases.
    const bool untrusted = started.error().code == hotkey::TapError::NotTrusted;
    set_status(ctx, untrusted ? store::state::HotkeyStatus::AccessibilityRequired : store::state::HotkeyStatus::Failed);
    return fail(started.error().text);
}

}  // namespace

std::function<void(const std::string& reason)> hotkey_listener_lost(store::state::StateHandle shared,
                                                                    events::Emitter& events) {
    // The callback keeps its own state handle but only a reference to the emitter, which must
    // therefore outlive it. The reason is dropped: the page learns just the status.
    return [shared = std::move(shared), &events](const std::string&) {
        set_status(*shared, events, store::state::HotkeyStatus::Failed);
    };
}

Status sync_hotkey_listener(Context& ctx) {
    bool run = false;
    std::string text;
    {
        // The run condition and the hotkey come from one hold of the lock, so they belong to the
        // same moment.
        store::state::Lock locked(*ctx.state);
        run = listener_should_run(*locked);
        text = locked->settings.hotkey;
    }
    hotkey::Listener& service = ctx.hotkey_listener;
    // A listener that is not meant to run is no error: this ends with Idle and success.
    if (!run) {
        service.stop();
        set_status(ctx, store::state::HotkeyStatus::Idle);
        return {};
    }
    return record_start(ctx, service.ensure(text));
}

store::state::HotkeyStatus get_hotkey_status(Context& ctx) {
    store::state::Lock locked(*ctx.state);
    return locked->hotkey_status;
}

// Where sync_hotkey_listener quietly goes to Idle, a retry answers with an error if the account or
// the onboarding does not allow the listener. Otherwise a trusted retry passes through Retrying to
// Active, AccessibilityRequired or Failed.
Status retry_hotkey_listener(Context& ctx) {
    {
        store::state::Lock locked(*ctx.state);
        if (auto refused = auth_error_for_state(locked->auth)) return fail(*refused);
        if (!locked->settings.onboarding_complete) return fail(answers::auth_required);
    }
    hotkey::Listener& service = ctx.hotkey_listener;
    if (!service.trusted()) {
        ctx.events.emit(events::Event::HotkeyStatus, "accessibility_required");
        return {};
    }
    std::string text;
    {
        // The hotkey is read only now, after the unlocked trust check, so a change made meanwhile
        // is picked up.
        store::state::Lock locked(*ctx.state);
        locked->hotkey_status = store::state::HotkeyStatus::Retrying;
        text = locked->settings.hotkey;
    }
    ctx.events.emit(events::Event::HotkeyStatus, "retrying");
    return record_start(ctx, service.update(text));
}

Result<hotkey::CapturedKey> capture_next_key(Context& ctx) {
    auto captured = ctx.hotkey_listener.capture_next_key();
    bool run = false;
    {
        store::state::Lock locked(*ctx.state);
        run = listener_should_run(*locked);
    }
    // Runs whether or not a key was captured. The sync's result is dropped because hotkey_status
    // already holds it and the caller wants the key. Without the run test, a capture during
    // onboarding would announce Idle.
    if (run) (void)sync_hotkey_listener(ctx);
    return captured;
}

store::state::HotkeyRoute get_hotkey_route(Context& ctx, const std::string& hotkey) {
    const hotkey::Route route = ctx.hotkey_listener.route();
    store::state::HotkeyRoute out;
    out.desktop = ctx.platform.desktop;
    out.names_focused_window = ctx.platform.names_focused_window;
    // Each kind fills only the fields that go with it; the others keep their defaults.
    switch (route.kind) {
        case hotkey::Route::Kind::Keys: out.route = "keys"; break;
        case hotkey::Route::Kind::DesktopShortcut:
            out.route = "desktopShortcut";
            out.trigger = route.trigger;
            break;
        case hotkey::Route::Kind::CompositorBindings: {
            out.route = "compositorBindings";
            // A hotkey that cannot be turned into bindings does not fail the request: the route is
            // still returned, with the reason in bindings_error.
            auto lines = hotkey::sway_bindings(hotkey, route.sender);
            if (lines) {
                out.bindings = std::move(*lines);
            } else {
                out.bindings_error = lines.error();
            }
            break;
        }
        case hotkey::Route::Kind::CustomShortcut:
            out.route = "customShortcut";
            out.command = hotkey::toggle_command(route.sender);
            break;
    }
    return out;
}

void note_paste_untrusted(Context& ctx) {
    store::state::Lock locked(*ctx.state);
    // Idle too: the listener started at launch records no status.
    const auto status = locked->hotkey_status;
    // Any other status stays. A second refused paste finds AccessibilityRequired and sends no
    // second event, and a retry under way records its own outcome.
    if (status != store::state::HotkeyStatus::Active && status != store::state::HotkeyStatus::Idle) return;
    locked->hotkey_status = store::state::HotkeyStatus::AccessibilityRequired;
    ctx.events.emit(events::Event::HotkeyStatus, std::string(store::state::to_string(locked->hotkey_status)));
}

Status add_custom_shortcut(Context& ctx) {
    const hotkey::Route route = ctx.hotkey_listener.route();
    // The second test also guards the call below, since the pointer may be null.
    if (route.kind != hotkey::Route::Kind::CustomShortcut || !ctx.platform.custom_shortcut) {
        return fail("This desktop takes the hotkey in another way: no custom shortcut is needed");
    }
    std::string hotkey;
    {
        store::state::Lock locked(*ctx.state);
        hotkey = locked->settings.hotkey;
    }
    // Built from the route's sender just as in get_hotkey_route, so the command bound is the one
    // the page shows.
    return ctx.platform.custom_shortcut->set(hotkey, hotkey::toggle_command(route.sender));
}

bool check_accessibility_permission(Context& ctx) { return ctx.hotkey_listener.trusted(); }

void request_accessibility_permission(Context& ctx) {
    if (auto asked = ctx.hotkey_listener.request_trust(); !asked) {
        log::warn(kCommandsLog, "The permission was not given: {}", asked.error());
    }
}

std::string get_accessibility_kind(Context& ctx) {
    // Without a keys object there is nobody to ask for consent, so its absence is tested first and
    // gives "none".
    return ctx.platform.keys && ctx.platform.keys->consent() ? "remoteControl" : "none";
}

std::string get_paste_limit(Context& ctx) { return ctx.platform.paste_limit; }

void register_hotkey_commands(dispatch::Table& table) {
    table.add("get_hotkey_status", &get_hotkey_status);
    table.add("retry_hotkey_listener", &retry_hotkey_listener);
    table.add("capture_next_key", &capture_next_key);
    // The one command here with an argument besides the context, so its name is listed.
    table.add("get_hotkey_route", {"hotkey"}, &get_hotkey_route);
    table.add("add_custom_shortcut", &add_custom_shortcut);
    table.add("check_accessibility_permission", &check_accessibility_permission);
    table.add("request_accessibility_permission", &request_accessibility_permission);
    table.add("get_paste_limit", &get_paste_limit);
    table.add("get_accessibility_kind", &get_accessibility_kind);
}

}  // namespace app_lib::commands
