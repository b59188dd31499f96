/*
 * Drives the desktop hotkey from its signals to the events the app receives, using fakes for the
 * shortcut service, the consent and the emitter. Hold is tested alone first, as the rule that
 * turns signals into pressed and released transitions. The listener tests then send signals in by
 * one of two ways, the fake service's activate and deactivate or direct calls to act, and read the
 * outcome from the emitter's names. A listener must be started before act succeeds, and stopping
 * it or losing the binding makes act fail again.
 */
#include "hotkey/desktop_listener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_clipboard.h"
#include "fakes/fake_global_shortcuts.h"
#include "fakes/recording_emitter.h"

namespace app_lib::hotkey {
namespace {

constexpr auto On = Signal::Activated;
constexpr auto Off = Signal::Deactivated;
constexpr auto Press = Signal::Press;
constexpr auto Release = Signal::Release;
constexpr auto Toggle = Signal::Toggle;
const std::string pressed = "hotkey-pressed";
const std::string released = "hotkey-released";

TEST(DesktopHold, FollowsTheSignals) {
    struct Case {
        const char* name;
        std::vector<Signal> signals;
        std::vector<std::string> events;
    };
    // A repeated On is key repeat and is swallowed, so five On and one Off give a single pressed
    // and released. A repeated Press means the release between them was lost, so it ends the old
    // hold and opens a new one: Press, Press, Release gives pressed, released, pressed, released.
    // A release with no hold open gives nothing, which is why the Off after On and Release adds no
    // event.
    const std::vector<Case> cases = {
        {"held chord with key repeat", {On, On, On, On, On, Off}, {pressed, released}},
        {"release without a hold", {Off, Release}, {}},
        {"two holds", {On, Off, On, Off}, {pressed, released, pressed, released}},
        {"command-line press and release", {Press, Release}, {pressed, released}},
        {"a lost release ends at the next press", {Press, Press, Release}, {pressed, released, pressed, released}},
        {"toggles", {Toggle, Toggle, Toggle}, {pressed, released, pressed}},
        {"toggle ends a press", {Press, Toggle, Release}, {pressed, released}},
        {"release ends a shortcut's hold", {On, Release, Off}, {pressed, released}},
    };
    for (const auto& c : cases) {
        Hold hold;
        std::vector<std::string> events;
        for (const Signal signal : c.signals) {
            // One signal can give no transition, one, or two, as when a second Press closes a hold
            // and opens the next, so the results are gathered in a loop.
            for (const Transition t : hold.on(signal)) events.push_back(t == Transition::Pressed ? pressed : released);
        }
        EXPECT_EQ(events, c.events) << c.name;
    }
}

TEST(DesktopListener, BindsTheHotkeyAndAnnouncesTheDesktopsTrigger) {
    fakes::FakeGlobalShortcuts shortcuts;
    shortcuts.trigger = "Meta+Shift+Space";
    testing::RecordingEmitter emitter;
    DesktopListener listener(&shortcuts, "/usr/bin/bransel-tts", emitter);
    EXPECT_EQ(listener.route().kind, Route::Kind::DesktopShortcut);
    ASSERT_TRUE(listener.start("MetaLeft+ShiftLeft+Space"));
    // The trigger shown is the one the desktop reports, not the hotkey text that was passed to
    // start.
    EXPECT_EQ(listener.route(), (Route{Route::Kind::DesktopShortcut, "Meta+Shift+Space", {}}));
    shortcuts.activate();
    shortcuts.activate();
    shortcuts.deactivate();
    EXPECT_EQ(emitter.names(), (std::vector{pressed, released}));
    listener.stop();
    EXPECT_FALSE(shortcuts.bound());
    EXPECT_EQ(listener.route().trigger, "");
    // Calls are compared in order: an unbind comes ahead of the bind, so no earlier binding is
    // left beside the new one, and stop adds the last unbind.
    EXPECT_EQ(shortcuts.calls(), (std::vector<std::string>{"unbind", "bind MetaLeft+ShiftLeft+Space", "unbind"}));
}

TEST(DesktopListener, EnsureKeepsABindingForTheSameHotkey) {
    fakes::FakeGlobalShortcuts shortcuts;
    testing::RecordingEmitter emitter;
    DesktopListener listener(&shortcuts, "bransel-tts", emitter);
    ASSERT_TRUE(listener.start("F9"));
    shortcuts.activate();
    ASSERT_TRUE(listener.ensure("F9"));
    // The chord is held across ensure, so the released event below shows that the same binding and
    // its open hold were both kept.
    shortcuts.deactivate();
    EXPECT_EQ(emitter.names(), (std::vector{pressed, released}));
    ASSERT_TRUE(listener.ensure("F10"));
    EXPECT_EQ(shortcuts.calls().back(), "bind F10");
}

// Without the desktop's consent to the paste keys the hotkey still runs, and each start or ensure
// says the trust is missing; ensure keeps the binding either way.
TEST(DesktopListener, WithoutTheConsentTheHotkeyRunsAndSaysTheTrustIsMissing) {
    fakes::FakeGlobalShortcuts shortcuts;
    fakes::FakeConsent consent;
    testing::RecordingEmitter emitter;
    DesktopListener listener(&shortcuts, "bransel-tts", emitter, {}, Route::Kind::CompositorBindings, &consent);
    EXPECT_FALSE(listener.trusted());
    auto started = listener.start("F9");
    // This failure differs from a refused binding: the error reports the missing trust, while the
    // shortcut is bound and delivers events further down.
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, TapError::NotTrusted);
    EXPECT_NE(started.error().text.find(kAccessibilityRequired), std::string::npos);
    auto ensured = listener.ensure("F9");
    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error().code, TapError::NotTrusted);
    shortcuts.activate();
    shortcuts.deactivate();
    EXPECT_EQ(emitter.names(), (std::vector<std::string>{"hotkey-status", "hotkey-status", pressed, released}));
    ASSERT_TRUE(listener.request_trust());
    EXPECT_TRUE(listener.trusted());
    EXPECT_TRUE(listener.ensure("F9"));
    // One start and two ensure calls made a single bind, so gaining the trust does not rebind the
    // hotkey.
    EXPECT_EQ(shortcuts.calls(), (std::vector<std::string>{"unbind", "bind F9"}));
    consent.kept = false;
    // The sender's own text must come back unchanged as the error of request_trust.
    consent.refusal = platform::SenderFailure{platform::SenderError::NotTrusted, "The dialog was declined"};
    EXPECT_EQ(listener.request_trust().error(), "The dialog was declined");
}

TEST(DesktopListener, ARefusedBindingFailsTheStart) {
    fakes::FakeGlobalShortcuts shortcuts;
    shortcuts.refusal = "the request was cancelled";
    testing::RecordingEmitter emitter;
    DesktopListener listener(&shortcuts, "bransel-tts", emitter);
    auto started = listener.start("F9");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, TapError::Failed);
    EXPECT_EQ(started.error().text, "The desktop refused the shortcut: the request was cancelled");
    // A refused binding leaves the hotkey off, so act fails and no event goes out.
    EXPECT_FALSE(listener.act(Press));
    EXPECT_TRUE(emitter.names().empty());
}

TEST(DesktopListener, ALostBindingIsReportedAndEndsTheHotkey) {
    fakes::FakeGlobalShortcuts shortcuts;
    testing::RecordingEmitter emitter;
    std::string reason;
    DesktopListener listener(&shortcuts, "bransel-tts", emitter, [&](const std::string& why) { reason = why; });
    ASSERT_TRUE(listener.start("F9"));
    shortcuts.activate();
    shortcuts.lose("the portal went away");
    EXPECT_EQ(reason, "the portal went away");
    EXPECT_FALSE(listener.act(Release));
    // Losing the binding during a hold sends no released event; the owner learns of the loss
    // through the reason callback.
    EXPECT_EQ(emitter.names(), (std::vector{pressed}));
    ASSERT_TRUE(listener.ensure("F9"));  // a lost binding is bound again
    EXPECT_EQ(shortcuts.calls().back(), "bind F9");
}

TEST(DesktopListener, CommandLineActionsDriveTheCompositorRoute) {
    testing::RecordingEmitter emitter;
    // With no shortcut service the listener has nothing to bind, so act is its only source of
    // signals and the route carries the program to run instead of a trigger.
    DesktopListener listener(nullptr, "/opt/Bransel TTS/bransel-tts-hotkey", emitter);
    EXPECT_EQ(listener.act(Press).error(), "The hotkey is off: sign in and finish the set-up first");
    ASSERT_TRUE(listener.start("MetaLeft+ShiftLeft+Space"));
    EXPECT_EQ(listener.route(), (Route{Route::Kind::CompositorBindings, {}, "/opt/Bransel TTS/bransel-tts-hotkey"}));
    EXPECT_TRUE(listener.act(Press));
    EXPECT_TRUE(listener.act(Release));
    EXPECT_TRUE(listener.act(Toggle));
    listener.stop();
    EXPECT_FALSE(listener.act(Toggle));
    // The last pressed comes from the toggle before stop; the toggle after stop was refused and
    // adds nothing.
    EXPECT_EQ(emitter.names(), (std::vector{pressed, released, pressed}));
    // No consent object was passed, so there is no trust to wait for.
    EXPECT_TRUE(listener.trusted());
    EXPECT_FALSE(listener.capture_next_key());
}

// GNOME's custom shortcut runs the toggle on each press; the route says it is one.
TEST(DesktopListener, ACustomShortcutsTogglesDriveItsRoute) {
    testing::RecordingEmitter emitter;
    DesktopListener listener(nullptr, "/usr/bin/bransel-tts-hotkey", emitter, {}, Route::Kind::CustomShortcut);
    ASSERT_TRUE(listener.start("ControlLeft+F9"));
    EXPECT_EQ(listener.route(), (Route{Route::Kind::CustomShortcut, {}, "/usr/bin/bransel-tts-hotkey"}));
    EXPECT_TRUE(listener.act(Toggle));
    EXPECT_TRUE(listener.act(Toggle));
    EXPECT_EQ(emitter.names(), (std::vector{pressed, released}));
}

}  // namespace
}  // namespace app_lib::hotkey
