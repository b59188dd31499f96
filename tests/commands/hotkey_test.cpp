/*
 * Runs the hotkey commands against fakes and reads the outcome back from three places: the status
 * stored in the app state, the events sent, and the listeners the fake key input reports as
 * running. In the fixture, a test usually signs in, calls a command, then feeds key codes to the
 * input and expects hotkey-pressed and hotkey-released events in return. The later tests leave the
 * fixture and put in a desktop listener with a consent, prepared route answers, or a recording
 * custom shortcut. Several tests call through the dispatch table, which also pins the exact JSON
 * and error text a caller gets.
 */
#include "commands/hotkey.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "fakes/command_context.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_global_shortcuts.h"
#include "fakes/fake_key_input.h"
#include "hotkey/desktop_listener.h"

namespace app_lib::commands {
namespace {

using store::state::HotkeyStatus;

// Codes for the fake key input. The three in kDefaultCombo spell MetaLeft+ShiftLeft+Space, and
// tests tap them without storing a hotkey first, so they must match the hotkey a fresh state
// holds. Zero is a real key here (KeyA), so a code of 0 must not be taken for "no key".
constexpr std::uint16_t kMetaLeft = 55, kShiftLeft = 56, kSpace = 49, kKeyA = 0;
const std::vector<std::uint16_t> kDefaultCombo = {kMetaLeft, kShiftLeft, kSpace};

class HotkeyCommands : public ::testing::Test {
protected:
    // Without a restart pause a retry does not slow the tests. The 50 ms capture limit is a
    // compromise: one test waits it out in full, while the capture tests that expect a key must
    // press it within that time.
    static hotkey::Options quick() {
        hotkey::Options options;
        options.restart_pause = std::chrono::milliseconds(0);
        options.capture_timeout = std::chrono::milliseconds(50);
        return options;
    }

    // Writes the session straight into the state, so no command runs and no event is sent; a test
    // must still call sync or retry to see an effect. The lock is released on return, before those
    // commands use the same state. Calling it again overwrites the earlier session, which the
    // retry test relies on.
    void sign_in(bool onboarded = true, std::optional<std::string> expires_at = std::nullopt) {
        store::state::Lock locked(*t.state);
        locked->auth.status = store::state::AuthStatus::Authenticated;
        locked->auth.expires_at = std::move(expires_at);
        locked->settings.onboarding_complete = onboarded;
    }

    // Reads the field itself, so a test can tell what was stored from what get_hotkey_status
    // answers.
    HotkeyStatus stored_status() {
        return t.state->with([](auto& s) { return s.hotkey_status; });
    }

    // Payloads of the hotkey-status events, in order.
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : t.events.sent())
            if (name == "hotkey-status") out.push_back(payload.get<std::string>());
        return out;
    }

    // Must stay declared above the context: members are initialized in declaration order, and the
    // context's initializer takes this pointer. Sharing it lets a test go on driving the same
    // input the listener reads.
    std::shared_ptr<fakes::FakeKeyInput> input = std::make_shared<fakes::FakeKeyInput>();
    testing::CommandContext t{testing::fresh_state(), input, quick()};
};

TEST_F(HotkeyCommands, SyncRunsTheListenerWhenSignedInAndOnboarded) {
    sign_in();
    ASSERT_TRUE(sync_hotkey_listener(t.ctx));
    EXPECT_EQ(stored_status(), HotkeyStatus::Active);
    EXPECT_EQ(statuses(), std::vector<std::string>{"active"});
    EXPECT_EQ(get_hotkey_status(t.ctx), HotkeyStatus::Active);
    // A tap presses and then releases the combination, so exactly one pressed and one released
    // event follow the status event.
    input->tap_keys(kDefaultCombo);
    EXPECT_EQ(t.events.names(), (std::vector<std::string>{"hotkey-status", "hotkey-pressed", "hotkey-released"}));
}

TEST_F(HotkeyCommands, SyncWithoutTrustListensAndSaysAccessibilityRequired) {
    input->set_trusted(false);
    sign_in();
    // A missing trust makes sync answer with an error, yet the listener is started all the same.
    // Callers must therefore not read the error as "nothing is running".
    auto synced = sync_hotkey_listener(t.ctx);
    ASSERT_FALSE(synced);
    EXPECT_NE(synced.error().find("Accessibility permission required"), std::string::npos);
    EXPECT_EQ(get_hotkey_status(t.ctx), HotkeyStatus::AccessibilityRequired);
    // One sync and one status query have run by now, and the same status has been announced twice.
    // The count is pinned along with the value.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"accessibility_required", "accessibility_required"}));
    // The tap still ends in hotkey-released, which shows that the listener works although sync
    // reported an error.
    input->tap_keys(kDefaultCombo);
    EXPECT_EQ(t.events.names().back(), "hotkey-released");
}

TEST_F(HotkeyCommands, SyncStopsTheListenerUnlessSignedInAndOnboarded) {
    struct Case {
        store::state::AuthStatus auth;
        bool onboarded;
    };
    // Two cases break the sign-in and one breaks the onboarding, while the other condition stays
    // met, so each condition is shown to stop the listener by itself.
    for (const Case c :
         {Case{store::state::AuthStatus::Locked, true}, Case{store::state::AuthStatus::Authenticating, true},
          Case{store::state::AuthStatus::Authenticated, false}}) {
        sign_in();
        // Every round starts from a running listener; otherwise the idle status and the empty list
        // below could be left over from the round before.
        ASSERT_TRUE(sync_hotkey_listener(t.ctx));
        {
            // The inner scope frees the state lock before sync needs the same state.
            store::state::Lock locked(*t.state);
            locked->auth.status = c.auth;
            locked->settings.onboarding_complete = c.onboarded;
        }
        // Stopping counts as success: sync answers without an error although no listener runs
        // afterwards.
        ASSERT_TRUE(sync_hotkey_listener(t.ctx));
        EXPECT_EQ(stored_status(), HotkeyStatus::Idle);
        EXPECT_EQ(statuses().back(), "idle");
        EXPECT_TRUE(input->running().empty());
    }
}

TEST_F(HotkeyCommands, ARefreshDuringADictationKeepsTheHeldHotkey) {
    sign_in();
    ASSERT_TRUE(sync_hotkey_listener(t.ctx));
    // The keys go down and stay down across the second sync. A restart at that point would lose
    // track of the held combination, and letting go would no longer send hotkey-released, leaving
    // the dictation without its end.
    for (auto code : kDefaultCombo) input->down(code);
    ASSERT_TRUE(sync_hotkey_listener(t.ctx));  // as after a stored session refresh
    // Letting go of one key of the three is enough to end the press.
    input->up(kSpace);
    // A count of one proves that the second sync kept the listener instead of replacing it with an
    // equal one.
    EXPECT_EQ(input->starts(), 1u);
    EXPECT_EQ(t.events.names().back(), "hotkey-released");
    EXPECT_EQ(stored_status(), HotkeyStatus::Active);
}

TEST_F(HotkeyCommands, SyncAppliesAChangedHotkey) {
    sign_in();
    ASSERT_TRUE(sync_hotkey_listener(t.ctx));
    t.state->with([&](auto& s) { s.settings.hotkey = "MetaLeft+KeyA"; });
    ASSERT_TRUE(sync_hotkey_listener(t.ctx));
    // The old combination must now be dead: the last event is still the status from before the
    // tap. Only the new pair then yields pressed and released.
    input->tap_keys(kDefaultCombo);
    EXPECT_EQ(t.events.names().back(), "hotkey-status");
    input->tap_keys({kMetaLeft, kKeyA});
    EXPECT_EQ(t.events.names().back(), "hotkey-released");
}

TEST_F(HotkeyCommands, AFailedStartIsRecordedAsFailed) {
    input->set_start_error("Cannot open the X display \"\".");
    sign_in();
    auto synced = sync_hotkey_listener(t.ctx);
    ASSERT_FALSE(synced);
    // The listener puts its own prefix before the input's message, and the caller gets both parts.
    EXPECT_EQ(synced.error(), "Keyboard tap failed: Cannot open the X display \"\".");
    EXPECT_EQ(get_hotkey_status(t.ctx), HotkeyStatus::Failed);
    EXPECT_EQ(statuses(), std::vector<std::string>{"failed"});
}

TEST_F(HotkeyCommands, AFailedStartWordedLikeTheMissingTrustIsStillFailed) {
    // The start error repeats the wording of the missing trust while the input is in fact trusted.
    // The status must come from the kind of failure and not from searching the message, or the
    // user would be asked for a permission that is already there.
    input->set_start_error("Accessibility permission required");
    sign_in();
    ASSERT_FALSE(sync_hotkey_listener(t.ctx));
    EXPECT_EQ(get_hotkey_status(t.ctx), HotkeyStatus::Failed);
    EXPECT_EQ(statuses(), std::vector<std::string>{"failed"});
}

// Goes through the refusals in turn: signed out, signed in with onboarding unfinished, then
// onboarded with an expiry in the past. The first two share the text auth_required, and the third
// gives session_expired.
TEST_F(HotkeyCommands, RetryIsRefusedByTheGateAndByIncompleteOnboarding) {
    EXPECT_EQ(retry_hotkey_listener(t.ctx).error(), "auth_required");
    sign_in(false);
    EXPECT_EQ(retry_hotkey_listener(t.ctx).error(), "auth_required");
    sign_in(true, "2020-01-01T00:00:00+00:00");
    EXPECT_EQ(retry_hotkey_listener(t.ctx).error(), "session_expired");
    // A refused retry leaves no trace: it sends no event, not even "retrying", and starts no
    // listener.
    EXPECT_TRUE(t.events.sent().empty());
    EXPECT_TRUE(input->running().empty());
    // The re-sync does not look at the expiry.
    ASSERT_TRUE(sync_hotkey_listener(t.ctx));
    EXPECT_EQ(get_hotkey_status(t.ctx), HotkeyStatus::Active);
}

// Differs from sync in the same situation. Sync starts the listener, stores AccessibilityRequired
// and returns an error; retry sends the event, starts nothing, leaves the stored status at Idle
// and returns success.
TEST_F(HotkeyCommands, RetryWithoutTrustOnlyAnnounces) {
    input->set_trusted(false);
    sign_in();
    ASSERT_TRUE(retry_hotkey_listener(t.ctx));
    EXPECT_EQ(statuses(), std::vector<std::string>{"accessibility_required"});
    EXPECT_EQ(get_hotkey_status(t.ctx), HotkeyStatus::Idle);
    EXPECT_TRUE(input->running().empty());
}

TEST_F(HotkeyCommands, RetryRestartsTheListener) {
    sign_in();
    ASSERT_TRUE(sync_hotkey_listener(t.ctx));
    ASSERT_TRUE(retry_hotkey_listener(t.ctx));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"active", "retrying", "active"}));
    // Two starts but one running listener: the retry ended the old one before or while starting
    // its successor, so the hotkey is not reported twice.
    EXPECT_EQ(input->starts(), 2u);
    EXPECT_EQ(input->running().size(), 1u);
}

TEST_F(HotkeyCommands, TheSetupStartRecordsNoStatus) {
    sign_in();
    // Starting the listener directly goes around sync, which is what records and announces the
    // status. The status therefore stays Idle although the listener runs.
    ASSERT_TRUE(t.ctx.hotkey_listener.start("MetaLeft+ShiftLeft+Space"));
    EXPECT_EQ(get_hotkey_status(t.ctx), HotkeyStatus::Idle);
    EXPECT_TRUE(t.events.sent().empty());
    t.ctx.hotkey_listener.stop();
    EXPECT_TRUE(input->running().empty());
}

TEST_F(HotkeyCommands, CaptureWhileSignedOutLeavesTheListenerStopped) {
    // The capture blocks until a key or the time limit, so it needs a thread of its own. The wait
    // for "hotkey-capture" must come before the key press, or the key could arrive before anything
    // listens and the capture would time out.
    auto pending = std::async(std::launch::async, [&] { return capture_next_key(t.ctx); });
    ASSERT_TRUE(input->wait_running("hotkey-capture"));
    input->down(kKeyA);
    EXPECT_EQ(pending.get().value(), (hotkey::CapturedKey{"KeyA", "A"}));
    // The capture puts back what it found: no listener ran before it, so none runs after it.
    EXPECT_TRUE(input->running().empty());
    EXPECT_TRUE(t.events.sent().empty());
}

TEST_F(HotkeyCommands, CaptureResumesTheListenerEvenAfterATimeOut) {
    sign_in();
    ASSERT_TRUE(sync_hotkey_listener(t.ctx));
    // No key is pressed, so this call runs into the 50 ms limit. The listener must come back on
    // this failing path too, or a user who opens the capture and does nothing would lose the
    // hotkey.
    auto key = capture_next_key(t.ctx);
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().starts_with("Hotkey capture timed out after"));
    EXPECT_EQ(input->running(), std::vector<std::string>{"hotkey-grab"});
    EXPECT_EQ(get_hotkey_status(t.ctx), HotkeyStatus::Active);
}

TEST_F(HotkeyCommands, ALostListenerIsRecordedAsFailed) {
    sign_in();
    ASSERT_TRUE(sync_hotkey_listener(t.ctx));
    // The loss arrives from the input, with no command called in between, and must still reach
    // both the stored status and the events.
    input->lose("The connection to the X display was lost.");
    EXPECT_EQ(get_hotkey_status(t.ctx), HotkeyStatus::Failed);
    EXPECT_EQ(statuses().back(), "failed");
    ASSERT_TRUE(sync_hotkey_listener(t.ctx));  // a later re-sync starts a new one
    EXPECT_EQ(input->running().size(), 1u);
}

TEST_F(HotkeyCommands, CommandsAnswerThroughTheTable) {
    dispatch::Table table = dispatch::build_table();
    // Looks the command up and calls it with empty arguments, as a caller without parameters
    // would. An unknown name fails the expectation and yields an error answer, so the null pointer
    // is not called.
    auto call = [&](const std::string& name) {
        const dispatch::Command* command = table.find(name);
        EXPECT_NE(command, nullptr) << name;
        return command ? (*command)(t.ctx, dispatch::Args::from_json(name, json::Json::object()))
                       : dispatch::Answer(fail("missing"));
    };
    EXPECT_EQ(call("get_hotkey_status").value(), "idle");
    EXPECT_EQ(call("check_accessibility_permission").value(), true);
    EXPECT_TRUE(call("request_accessibility_permission").value().is_null());
    EXPECT_EQ(call("get_accessibility_kind").value(), "none");
    EXPECT_EQ(call("retry_hotkey_listener").error(), "auth_required");
    input->set_trusted(false);
    EXPECT_EQ(call("check_accessibility_permission").value(), false);

    // Same order as in the direct capture test: wait until the capture listens, then press. The
    // key comes back as an object with code and label; for 61 both are AltGr.
    auto pending = std::async(std::launch::async, [&] { return call("capture_next_key"); });
    ASSERT_TRUE(input->wait_running("hotkey-capture"));
    input->down(61);
    EXPECT_EQ(pending.get().value().dump(), R"({"code":"AltGr","label":"AltGr"})");
}

}  // namespace
}  // namespace app_lib::commands

namespace app_lib::commands {
namespace {

// Where the desktop asks its consent to the paste keys, that consent is the trust the commands check
// and ask for; the desktop's shortcut runs meanwhile.
TEST(HotkeyConsent, TheDesktopsConsentToThePasteKeysIsTheTrust) {
    testing::CommandContext t{testing::fresh_state()};
    fakes::FakeGlobalShortcuts shortcuts;
    fakes::FakeConsent consent;
    // The paste keys and the listener below are given the same consent object, so an answer
    // obtained through the keys is at once visible to the listener.
    auto keys = std::make_shared<fakes::FakeKeys>();
    keys->consent_asked = &consent;
    t.platform.keys = keys;
    hotkey::DesktopListener listener(&shortcuts, "bransel-tts-hotkey", t.events, {},
                                     hotkey::Route::Kind::CompositorBindings, &consent);
    // Builds a second context around the desktop listener, while state, events and platform remain
    // those of the first. That is why the test can go on reading t.events after calling commands
    // with ctx.
    Context ctx{t.state,  t.events,      t.platform,   t.tasks,        t.timers,
                listener, t.fake_models, t.fake_indic, t.fake_polisher};
    t.state->with([](auto& s) {
        s.auth.status = store::state::AuthStatus::Authenticated;
        s.settings.onboarding_complete = true;
    });
    const dispatch::Table table = dispatch::build_table();
    auto call = [&](const std::string& name) {
        return (*table.find(name))(ctx, dispatch::Args::from_json(name, json::Json::object())).value();
    };
    EXPECT_EQ(call("get_accessibility_kind"), "remoteControl");
    EXPECT_EQ(call("check_accessibility_permission"), false);
    auto synced = sync_hotkey_listener(ctx);
    ASSERT_FALSE(synced);
    EXPECT_NE(synced.error().find("Accessibility permission required"), std::string::npos);
    EXPECT_EQ(get_hotkey_status(ctx), HotkeyStatus::AccessibilityRequired);
    // The desktop's shortcut works before any consent is given: the consent concerns pasting, not
    // hearing the hotkey.
    shortcuts.activate();
    EXPECT_EQ(t.events.names().back(), "hotkey-pressed");
    shortcuts.deactivate();
    ASSERT_TRUE(retry_hotkey_listener(ctx));  // not trusted: says so, changes nothing
    EXPECT_EQ(get_hotkey_status(ctx), HotkeyStatus::AccessibilityRequired);

    // A declined request still answers null, exactly like a granted one. Only the check afterwards
    // tells them apart, so a screen has to ask again with check_accessibility_permission.
    consent.refusal = platform::SenderFailure{platform::SenderError::NotTrusted, "declined"};
    EXPECT_TRUE(call("request_accessibility_permission").is_null());
    EXPECT_EQ(call("check_accessibility_permission"), false);
    consent.refusal.reset();
    EXPECT_TRUE(call("request_accessibility_permission").is_null());
    // Both requests reached the user: a refusal is not remembered as final, and the second request
    // asks anew.
    EXPECT_EQ(consent.asked, 2);
    EXPECT_EQ(call("check_accessibility_permission"), true);
    // The consent alone does not change the stored status; the retry after it brings the status to
    // Active.
    ASSERT_TRUE(retry_hotkey_listener(ctx));
    EXPECT_EQ(get_hotkey_status(ctx), HotkeyStatus::Active);
}

TEST(HotkeyRoute, TellsTheScreensHowTheHotkeyReachesTheProgram) {
    testing::CommandContext t{testing::fresh_state()};
    const dispatch::Table table = dispatch::build_table();
    std::string hotkey = "MetaLeft+ShiftLeft+Space";
    // Captures the hotkey by reference, so changing the variable later changes the next question.
    // An error comes back as plain text, which cannot be mistaken for the JSON expected here.
    auto answer = [&] {
        auto args = dispatch::Args::from_json("get_hotkey_route", json::Json{{"hotkey", hotkey}});
        auto got = (*table.find("get_hotkey_route"))(t.ctx, args);
        return got ? got->dump() : got.error();
    };
    // The tail shared by the answers that need no custom command. It depends on the context's
    // desktop and focus settings, which stay untouched until the GNOME case.
    const std::string session = R"("command":"","desktop":"","namesFocusedWindow":true})";
    EXPECT_EQ(answer(), R"({"route":"keys","trigger":"","bindings":[],"bindingsError":"",)" + session);
    t.fake_hotkey.route_answer = {hotkey::Route::Kind::DesktopShortcut, "Meta+Shift+Space", {}};
    EXPECT_EQ(answer(),
              R"({"route":"desktopShortcut","trigger":"Meta+Shift+Space","bindings":[],"bindingsError":"",)" + session);
    // The hotkey is rewritten in sway's terms: MetaLeft+ShiftLeft+Space becomes Mod4+Shift+space.
    // Press and release need a line each, and --no-repeat keeps a held key from running the press
    // command again and again.
    t.fake_hotkey.route_answer = {hotkey::Route::Kind::CompositorBindings, {}, "/usr/bin/bransel-tts-hotkey"};
    EXPECT_EQ(answer(), R"({"route":"compositorBindings","trigger":"","bindings":[)"
                        R"("bindsym --no-repeat Mod4+Shift+space exec /usr/bin/bransel-tts-hotkey press",)"
                        R"("bindsym --release Mod4+Shift+space exec /usr/bin/bransel-tts-hotkey release"],)"
                        R"("bindingsError":"",)" +
                            session);
    // A key sway cannot name does not fail the command. The bindings stay empty and the reason
    // travels in bindingsError, for the screen to show.
    hotkey = "Fn+Space";
    EXPECT_EQ(answer(), R"({"route":"compositorBindings","trigger":"","bindings":[],)"
                        R"("bindingsError":"sway has no name for the key fn: choose a hotkey without it",)" +
                            session);
    // GNOME without a shortcut service, where nothing names the focused window.
    t.platform.desktop = "GNOME";
    t.platform.names_focused_window = false;
    // The path contains a space, so it is put in single quotes inside the command, unlike the
    // plain path in the sway lines. The hotkey is still Fn+Space, yet bindingsError is empty,
    // because this route writes no sway bindings.
    t.fake_hotkey.route_answer = {hotkey::Route::Kind::CustomShortcut, {}, "/opt/Bransel TTS/bransel-tts-hotkey"};
    EXPECT_EQ(answer(), R"({"route":"customShortcut","trigger":"","bindings":[],"bindingsError":"",)"
                        R"("command":"'/opt/Bransel TTS/bransel-tts-hotkey' toggle","desktop":"GNOME",)"
                        R"("namesFocusedWindow":false})");
}

// A custom shortcut that records what it was set to.
class FakeCustomShortcut final : public platform::CustomShortcut {
public:
    Status set(const std::string& combination, const std::string& command) override {
        // Recorded before the refusal is looked at, so a refused attempt shows up in the calls as
        // well.
        calls.push_back(combination + " runs " + command);
        if (refusal) return fail(*refusal);
        return {};
    }
    std::vector<std::string> calls;
    std::optional<std::string> refusal;
};

TEST(CustomShortcut, TheStoredHotkeyIsBoundToTheTogglesCommandWhereTheRouteHasOne) {
    testing::CommandContext t{testing::fresh_state()};
    const dispatch::Table table = dispatch::build_table();
    auto add = [&] {
        auto args = dispatch::Args::from_json("add_custom_shortcut", json::Json::object());
        auto got = (*table.find("add_custom_shortcut"))(t.ctx, args);
        return got ? got->dump() : got.error();
    };
    auto shortcut = std::make_shared<FakeCustomShortcut>();
    t.platform.custom_shortcut = shortcut;
    const std::string elsewhere = "This desktop takes the hotkey in another way: no custom shortcut is needed";
    t.fake_hotkey.route_answer = {hotkey::Route::Kind::CompositorBindings, {}, "/usr/bin/bransel-tts-hotkey"};
    // The route is checked first: with compositor bindings the shortcut is not touched, even
    // though one is available.
    EXPECT_EQ(add(), elsewhere);
    EXPECT_TRUE(shortcut->calls.empty());

    t.fake_hotkey.route_answer = {hotkey::Route::Kind::CustomShortcut, {}, "/usr/bin/bransel-tts-hotkey"};
    // The command takes no arguments and reads the hotkey from the stored settings. It is passed
    // on in the app's own spelling, ControlLeft+F9, and the program path gets " toggle" appended.
    t.state->with([](auto& s) { s.settings.hotkey = "ControlLeft+F9"; });
    EXPECT_EQ(add(), "null");
    shortcut->refusal = "GNOME's keyboard shortcuts were not changed: gsettings exited with status 1";
    // The refusal reaches the caller word for word.
    EXPECT_EQ(add(), *shortcut->refusal);
    EXPECT_EQ(shortcut->calls, (std::vector<std::string>{"ControlLeft+F9 runs /usr/bin/bransel-tts-hotkey toggle",
                                                         "ControlLeft+F9 runs /usr/bin/bransel-tts-hotkey toggle"}));
    // With no custom shortcut on the platform the answer is the same as for another route,
    // although the route still says CustomShortcut.
    t.platform.custom_shortcut.reset();
    EXPECT_EQ(add(), elsewhere);
}

}  // namespace
}  // namespace app_lib::commands
