/*
 * Checks hotkeys in three layers: text is parsed into a combination, key actions are matched
 * against it, and a service runs a keyboard tap that turns matches into events. The first two
 * layers need no fakes. The service runs over a fake key input and a recording emitter, so keys go
 * in as codes and events come out as names with payloads. Starting, updating or capturing replaces
 * the tap that ran before. Captures run on other threads, so those tests wait until a tap listens
 * before they send keys.
 */
#include "hotkey/service.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <vector>

#include "fakes/fake_key_input.h"
#include "fakes/recording_emitter.h"

namespace app_lib::hotkey {
namespace {

TEST(HotkeyParse, SplitsAtPlusAndTrims) {
    // A repeated key collapses into one entry, while an empty piece is kept: "KeyA++KeyB" has
    // three pieces and the empty text has one. Keeping the empty piece matters later, because it
    // makes the combination unmatchable instead of silently turning it into KeyA+KeyB.
    const std::vector<std::pair<std::string, Combination>> cases = {
        {"MetaLeft+ShiftLeft+Space", {"MetaLeft", "ShiftLeft", "Space"}},
        {" MetaLeft + ShiftLeft\t+ Space ", {"MetaLeft", "ShiftLeft", "Space"}},
        {"Space+MetaLeft+Space", {"MetaLeft", "Space"}},
        {"KeyA++KeyB", {"KeyA", "", "KeyB"}},
        {"", {""}},
        {"F5", {"F5"}},
    };
    for (const auto& [text, combination] : cases) EXPECT_EQ(parse_hotkey(text), combination) << text;
}

TEST(HotkeyParse, ModifierOnlyCombinations) {
    EXPECT_TRUE(is_modifier_only_combo({"MetaLeft", "ShiftLeft"}));
    EXPECT_TRUE(is_modifier_only_combo({"Fn"}));
    // CapsLock does not count as a modifier here, and neither does AltLeft: the ids that the key
    // table gives for those keys are Alt and AltGr.
    EXPECT_FALSE(is_modifier_only_combo({"CapsLock"}));
    EXPECT_FALSE(is_modifier_only_combo({"MetaLeft", "Space"}));
    EXPECT_FALSE(is_modifier_only_combo({"AltLeft"}));
}

// Turns a combination into the key codes a tap keeps back. The list does not follow the text:
// "Unknown_115+KeyA" gives 0, the code of KeyA, before 115. One piece without a usable code
// empties the whole list, so Space alone is not withheld for "AltLeft+Space". A modifier-only
// combination withholds nothing either.
TEST(HotkeyParse, WithheldKeys) {
    EXPECT_EQ(withheld_keycodes(parse_hotkey("MetaLeft+ShiftLeft+Space")), (std::vector<std::uint16_t>{55, 56, 49}));
    EXPECT_EQ(withheld_keycodes(parse_hotkey("Unknown_115+KeyA")), (std::vector<std::uint16_t>{0, 115}));
    EXPECT_TRUE(withheld_keycodes(parse_hotkey("MetaLeft+ShiftLeft")).empty());
    EXPECT_TRUE(withheld_keycodes(parse_hotkey("AltLeft+Space")).empty());
    EXPECT_TRUE(withheld_keycodes(parse_hotkey("Unknown_0+Space")).empty());
    EXPECT_TRUE(withheld_keycodes(parse_hotkey("KeyA++KeyB")).empty());
}

// A step is "+Id" (press) or "-Id" (release); the outcome has one letter per step:
// P pressed, R released, . nothing.
struct MatchCase {
    const char* name;
    const char* hotkey;
    const char* steps;
    // Holds as many letters as there are steps, so a letter's position tells which step went
    // wrong.
    const char* outcome;
};

// Plays the steps into a fresh matcher, so no held key carries over from one case to the next.
std::string run_steps(const MatchCase& c) {
    Matcher matcher(parse_hotkey(c.hotkey));
    std::istringstream in(c.steps);
    std::string step, outcome;
    // Extraction splits at whitespace, which is why step strings continued over several literals
    // need a space at the end of each part but the last.
    while (in >> step) {
        const auto kind = step[0] == '+' ? KeyActionKind::Press : KeyActionKind::Release;
        switch (matcher.on_action(KeyAction{kind, step.substr(1)})) {
            case Transition::Pressed: outcome += 'P'; break;
            case Transition::Released: outcome += 'R'; break;
            case Transition::None: outcome += '.'; break;
        }
    }
    return outcome;
}

// A press is announced when a key press makes the held keys equal the combination exactly, and a
// release as soon as one of its keys goes up. With KeyA held too, four keys are down and Space
// gives nothing. Letting KeyA go leaves the right three, but a release cannot complete a
// combination, so the letter P comes with the next repeat of Space.
TEST(HotkeyMatcher, KeySequences) {
    const MatchCase cases[] = {
        {"in order", "MetaLeft+ShiftLeft+Space", "+MetaLeft +ShiftLeft +Space -Space -ShiftLeft -MetaLeft", "..PR.."},
        {"reverse order", "MetaLeft+ShiftLeft+Space", "+Space +ShiftLeft +MetaLeft -MetaLeft -ShiftLeft -Space",
         "..PR.."},
        {"auto-repeat sends nothing more", "MetaLeft+ShiftLeft+Space",
         "+MetaLeft +ShiftLeft +Space +Space +Space -Space", "..P..R"},
        {"modifier released first ends it", "MetaLeft+ShiftLeft+Space",
         "+MetaLeft +ShiftLeft +Space -ShiftLeft -Space -MetaLeft", "..PR.."},
        {"an extra key held blocks it", "MetaLeft+ShiftLeft+Space", "+KeyA +MetaLeft +ShiftLeft +Space -Space -KeyA",
         "......"},
        {"releasing the extra key then a repeat completes it", "MetaLeft+ShiftLeft+Space",
         "+KeyA +MetaLeft +ShiftLeft +Space -KeyA +Space -Space", ".....PR"},
        {"an extra key while active keeps it", "MetaLeft+ShiftLeft+Space",
         "+MetaLeft +ShiftLeft +Space +KeyA -KeyA -Space", "..P..R"},
        {"the right-hand modifier is another key", "MetaLeft+ShiftLeft+Space", "+MetaLeft +ShiftRight +Space -Space",
         "...."},
        {"again after a release", "MetaLeft+ShiftLeft+Space", "+MetaLeft +ShiftLeft +Space -Space +Space -Space",
         "..PRPR"},
        {"duplicate releases change nothing", "MetaLeft+ShiftLeft+Space",
         "+MetaLeft +ShiftLeft +Space -Space -ShiftLeft -ShiftLeft -MetaLeft -MetaLeft "
         "+MetaLeft +ShiftLeft +Space -Space",
         "..PR......PR"},
        {"xdotool's order, with the grab's copies of press and release", "MetaLeft+ShiftLeft+Space",
         "+MetaLeft +ShiftLeft +Space +Space -ShiftLeft -MetaLeft -MetaLeft -ShiftLeft -ShiftLeft "
         "-Space -Space",
         "..P.R......"},
        {"keys down before the tap are not held", "MetaLeft+ShiftLeft+Space",
         "-Space -ShiftLeft +MetaLeft +ShiftLeft +Space -Space", "....PR"},
        {"modifier-only", "MetaLeft+ShiftLeft", "+MetaLeft +ShiftLeft +ShiftLeft -MetaLeft -ShiftLeft", ".P.R."},
        {"modifier-only, extra key first", "ControlLeft+Alt", "+KeyC +ControlLeft +Alt -KeyC +Alt -Alt", "....PR"},
        {"single key", "F5", "+F5 +F5 -F5 +F5", "P.RP"},
        {"an id no key produces never matches", "AltLeft+Space", "+Alt +Space -Space -Alt", "...."},
        {"an empty piece never matches", "KeyA++KeyB", "+KeyA +KeyB -KeyB -KeyA", "...."},
    };
    for (const auto& c : cases) EXPECT_EQ(run_steps(c), c.outcome) << c.name;
}

// Key codes of the key table.
constexpr std::uint16_t kMetaLeft = 55, kShiftLeft = 56, kSpace = 49, kKeyA = 0, kAltGr = 61;
// A key without a name in the key table, so its id is built from the code: Unknown_115.
constexpr std::uint16_t kHome = 115;
// Must name the same keys as kDefaultHotkey below, since the tests start the service with the text
// and then send these codes.
const std::vector<std::uint16_t> kDefaultCombo = {kMetaLeft, kShiftLeft, kSpace};
const std::string kDefaultHotkey = "MetaLeft+ShiftLeft+Space";

// Gives each test its own fake input and emitter. The tests create the service as a local, so it
// is gone before these members are destroyed.
class HotkeyService : public ::testing::Test {
protected:
    // Removes the restart pause and cuts the capture time-out to 50 ms, so tests that wait for
    // neither stay fast. Tests about timing, or about ending a capture early, set longer values.
    Options quick() {
        Options o;
        o.restart_pause = std::chrono::milliseconds(0);
        o.capture_timeout = std::chrono::milliseconds(50);
        return o;
    }

    // Runs a capture on another thread and waits until its tap listens.
    std::future<Result<CapturedKey>> begin_capture(Service& service) {
        // The async policy is needed: a deferred call would not run before get(), and the wait
        // below would find no tap. The future's destructor waits for the thread, so the future
        // must be declared after the service it refers to.
        auto pending = std::async(std::launch::async, [&service] { return service.capture_next_key(); });
        // An ASSERT would not compile here, because it returns without a value.
        EXPECT_TRUE(input.wait_running("hotkey-capture"));
        return pending;
    }

    fakes::FakeKeyInput input;
    testing::RecordingEmitter emitter;
};

TEST_F(HotkeyService, AnnouncesPressAndReleaseOfTheCombination) {
    Service service(input, emitter, quick());
    ASSERT_TRUE(service.start(kDefaultHotkey));
    EXPECT_EQ(input.running(), std::vector<std::string>{"hotkey-grab"});
    input.tap_keys(kDefaultCombo);
    EXPECT_EQ(emitter.names(), (std::vector<std::string>{"hotkey-pressed", "hotkey-released"}));
    // The press event has a null payload; its name is the whole message.
    EXPECT_TRUE(emitter.sent()[0].second.is_null());
}

// The second start replaces the withholding tap by one that just listens. The expected value is
// one tap with an empty list, not an empty list of taps.
TEST_F(HotkeyService, OnlyTheActiveTapWithholdsKeys) {
    Service service(input, emitter, quick());
    ASSERT_TRUE(service.start(kDefaultHotkey));
    EXPECT_EQ(input.withheld(), (std::vector<std::vector<std::uint16_t>>{{55, 56, 49}}));
    input.set_trusted(false);
    ASSERT_FALSE(service.start(kDefaultHotkey));
    EXPECT_EQ(input.withheld(), (std::vector<std::vector<std::uint16_t>>{{}}));
}

// A start without trust returns an error although a tap is running afterwards. Callers must read
// NotTrusted as "listening without withholding keys", not as "no hotkey". The status event comes
// once, before the key events.
TEST_F(HotkeyService, WithoutTrustFallsBackToListeningAndStillAnnounces) {
    input.set_trusted(false);
    Service service(input, emitter, quick());
    auto started = service.start(kDefaultHotkey);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, TapError::NotTrusted);
    EXPECT_NE(started.error().text.find("Accessibility permission required"), std::string::npos);
    EXPECT_EQ(input.running(), std::vector<std::string>{"hotkey-grab"});
    input.tap_keys(kDefaultCombo);
    ASSERT_EQ(emitter.names(), (std::vector<std::string>{"hotkey-status", "hotkey-pressed", "hotkey-released"}));
    EXPECT_EQ(emitter.sent()[0].second, "accessibility_required");
}

// Here the error does mean that nothing runs: listening would need the same source, so no second
// tap is left and no status is sent.
TEST_F(HotkeyService, ASourceThatCannotStartIsAnErrorWithoutFallback) {
    input.set_start_error("Cannot open the X display \":99\".");
    Service service(input, emitter, quick());
    auto started = service.start(kDefaultHotkey);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, TapError::Failed);
    EXPECT_EQ(started.error().text, "Keyboard tap failed: Cannot open the X display \":99\".");
    EXPECT_TRUE(input.running().empty());
    EXPECT_TRUE(emitter.sent().empty());
}

TEST_F(HotkeyService, TenRestartsLeaveOneListenerAndNoDuplicateEvents) {
    Service service(input, emitter, quick());
    for (int i = 0; i < 10; ++i) {
        // Even rounds start and odd rounds update. Ten starts in total with one tap running after
        // each round show that the previous tap had ended; a leftover one would double the events
        // below.
        ASSERT_TRUE(i % 2 ? service.update(kDefaultHotkey) : service.start(kDefaultHotkey));
        ASSERT_EQ(input.running().size(), 1u);
    }
    EXPECT_EQ(input.starts(), 10u);
    input.tap_keys(kDefaultCombo);
    EXPECT_EQ(emitter.names(), (std::vector<std::string>{"hotkey-pressed", "hotkey-released"}));
}

TEST_F(HotkeyService, UpdateTakesTheRestartPause) {
    Options slow = quick();
    slow.restart_pause = std::chrono::milliseconds(100);
    Service service(input, emitter, slow);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(service.update(kDefaultHotkey));
    // Checks just the lower bound, since a loaded machine may take longer. The pause applies even
    // though no listener was running before the update.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
}

TEST_F(HotkeyService, StopEndsTheListener) {
    Service service(input, emitter, quick());
    ASSERT_TRUE(service.start(kDefaultHotkey));
    service.stop();
    EXPECT_TRUE(input.running().empty());
    input.tap_keys(kDefaultCombo);
    EXPECT_TRUE(emitter.sent().empty());
}

// The stop waits for the taps' threads: never under a lock such as the state's.
TEST_F(HotkeyService, AStopUnderALockTripsTheLockCheck) {
    // The threadsafe style runs the death test in a newly executed process. A plain fork would
    // copy the calling thread alone, without the tap's thread that the started service relies on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Service service(input, emitter, quick());
    ASSERT_TRUE(service.start(kDefaultHotkey));
    Mutex state;
    // The lock is taken inside the statement, so it is held in the dying child and not in the
    // parent, whose service can still be stopped normally.
    EXPECT_DEATH(
        {
            MutexLock held(state);
            service.stop();
        },
        "check failed: the hotkey listener stops while a lock is held");
}

// A re-sync with the same hotkey (e.g. after a session refresh) while the hotkey is held must
// not restart the tap, or its release would never be seen.
TEST_F(HotkeyService, EnsureLeavesARunningListenerWithTheSameHotkeyAlone) {
    Service service(input, emitter, quick());
    ASSERT_TRUE(service.start(kDefaultHotkey));
    // The keys go down and stay down, so the combination is active across the call to ensure. The
    // release below can be announced just because the same tap and its matcher are still there.
    for (auto code : kDefaultCombo) input.down(code);
    ASSERT_TRUE(service.ensure(kDefaultHotkey));
    EXPECT_EQ(input.starts(), 1u);
    input.up(kSpace);
    EXPECT_EQ(emitter.names(), (std::vector<std::string>{"hotkey-pressed", "hotkey-released"}));

    // Another hotkey does restart the tap, which raises the start count from 1 to 2.
    ASSERT_TRUE(service.ensure("MetaLeft+Space"));
    EXPECT_EQ(input.starts(), 2u);
}

// The same hotkey is no reason to keep a tap that merely listens or has lost its source. Once
// trust is granted, ensure is what turns listening into withholding.
TEST_F(HotkeyService, EnsureRestartsAListenOnlyOrLostListener) {
    input.set_trusted(false);
    Service service(input, emitter, quick());
    ASSERT_FALSE(service.start(kDefaultHotkey));
    input.set_trusted(true);
    ASSERT_TRUE(service.ensure(kDefaultHotkey));
    EXPECT_EQ(input.starts(), 2u);

    input.lose("gone");
    ASSERT_TRUE(service.ensure(kDefaultHotkey));
    EXPECT_EQ(input.starts(), 3u);
}

TEST_F(HotkeyService, ALostSourceIsReported) {
    // Declared before the service, because the callback writes to it by reference. It is read
    // right after the loss, so the report must have arrived by then.
    std::string reason;
    Service service(input, emitter, quick(), [&](const std::string& why) { reason = why; });
    ASSERT_TRUE(service.start(kDefaultHotkey));
    input.lose("The connection to the X display was lost.");
    EXPECT_EQ(reason, "The connection to the X display was lost.");
}

TEST_F(HotkeyService, CaptureAnswersTheFirstKeyPressedWithItsLabel) {
    // Code and label differ where the side of a key matters: ShiftLeft is shown as Shift. Key code
    // 0 is a real key, KeyA, and must not be taken for "no key".
    const std::vector<std::pair<std::uint16_t, CapturedKey>> cases = {
        {kKeyA, {"KeyA", "A"}},
        {kAltGr, {"AltGr", "AltGr"}},
        {kHome, {"Unknown_115", "Unknown_115"}},
        {kShiftLeft, {"ShiftLeft", "Shift"}},
    };
    Service service(input, emitter, quick());
    for (const auto& [code, expected] : cases) {
        auto pending = begin_capture(service);
        input.up(kSpace);  // releases do not count
        input.down(code);
        // A second press must not replace the first answer; for Shift the result stays ShiftLeft
        // and does not become KeyA.
        input.down(kKeyA);
        auto key = pending.get();
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(*key, expected);
        EXPECT_TRUE(input.running().empty());
    }
    EXPECT_EQ(json::Encoder<CapturedKey>::encode(cases[0].second).dump(), R"({"code":"KeyA","label":"A"})");
}

TEST_F(HotkeyService, CaptureStopsTheListener) {
    Service service(input, emitter, quick());
    ASSERT_TRUE(service.start(kDefaultHotkey));
    auto pending = begin_capture(service);
    // The listener is gone while the capture runs, so pressing the current hotkey is captured as a
    // key and announces nothing.
    EXPECT_EQ(input.running(), std::vector<std::string>{"hotkey-capture"});
    input.tap_keys(kDefaultCombo);
    ASSERT_TRUE(pending.get());
    EXPECT_TRUE(emitter.sent().empty());
}

TEST_F(HotkeyService, CaptureTimesOutAndStopsItsTap) {
    Service service(input, emitter, quick());
    auto key = service.capture_next_key();
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().starts_with("Hotkey capture timed out after")) << key.error();
    EXPECT_TRUE(input.running().empty());
}

TEST_F(HotkeyService, StopClosesACaptureInProgress) {
    Options o = quick();
    // Ten seconds keep the time-out from coming first, so the error can be told apart as the one
    // that stop causes.
    o.capture_timeout = std::chrono::seconds(10);
    Service service(input, emitter, o);
    auto pending = begin_capture(service);
    service.stop();  // ends the wait at once
    EXPECT_EQ(pending.get().error(), "Capture channel closed unexpectedly");
}

TEST_F(HotkeyService, ASecondCaptureClosesTheFirst) {
    Options o = quick();
    o.capture_timeout = std::chrono::seconds(10);
    Service service(input, emitter, o);
    auto first = begin_capture(service);
    // Started without begin_capture, whose wait would be satisfied by the first capture's tap. The
    // first result arrives once the second capture has taken over, so the later wait sees the
    // second tap and the key reaches it.
    auto second = std::async(std::launch::async, [&] { return service.capture_next_key(); });
    auto first_result = first.get();
    ASSERT_FALSE(first_result);
    EXPECT_EQ(first_result.error(), "Capture channel closed unexpectedly");
    ASSERT_TRUE(input.wait_running("hotkey-capture"));
    input.down(kKeyA);
    EXPECT_EQ(second.get().value(), (CapturedKey{"KeyA", "A"}));
}

// A tap that cannot start does not end the capture early: the caller waits out the full second and
// gets the time-out text, not the display error.
TEST_F(HotkeyService, CaptureWhoseTapCannotStartAnswersTheTimeOut) {
    input.set_start_error("Cannot open the X display \"\".");
    Options o = quick();
    o.capture_timeout = std::chrono::seconds(1);
    Service service(input, emitter, o);
    const auto started = std::chrono::steady_clock::now();
    auto key = service.capture_next_key();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), "Hotkey capture timed out after 1 seconds");
}

}  // namespace
}  // namespace app_lib::hotkey
