/*
 * Runs the keyboard layer over a fake key source: raw key codes become named actions, and a tap
 * hands them to its callback for as long as its owner keeps it. Grabbing keys requires the trust,
 * while listening works without it. A source that goes away marks the tap as lost and gives the
 * reason.
 */
#include "hotkey/native_listener.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/fake_key_input.h"

namespace app_lib::hotkey {
namespace {

using platform::KeyEvent;
constexpr auto KeyPress = KeyActionKind::Press;
constexpr auto KeyRelease = KeyActionKind::Release;

TEST(NativeHotkey, ConvertsEvents) {
    struct Case {
        KeyEvent event;
        KeyAction expected;
    };
    // A code without a name keeps its number in the text, so 300 becomes Unknown_300 and no event
    // is dropped.
    const std::vector<Case> cases = {
        {{KeyEvent::Kind::Down, 0}, {KeyPress, "KeyA"}},
        {{KeyEvent::Kind::Up, 49}, {KeyRelease, "Space"}},
        {{KeyEvent::Kind::Down, 300}, {KeyPress, "Unknown_300"}},
    };
    for (const auto& c : cases) EXPECT_EQ(convert_event(c.event), c.expected);
}

TEST(NativeHotkey, GrabNeedsTheTrustAndListenDoesNot) {
    fakes::FakeKeyInput input;
    input.set_trusted(false);
    Keyboard keyboard(input);
    auto grabbed = keyboard.grab("test-tap", {}, [](const KeyAction&) {}, {});
    ASSERT_FALSE(grabbed);
    EXPECT_EQ(grabbed.error().code, TapError::NotTrusted);
    EXPECT_NE(grabbed.error().text.find(kAccessibilityRequired), std::string::npos);
    // The refused grab must not leave a source running.
    EXPECT_TRUE(input.running().empty());
    EXPECT_TRUE(keyboard.listen("test-tap", [](const KeyAction&) {}, {}));
}

TEST(NativeHotkey, DestroyingATapStopsItsDelivery) {
    fakes::FakeKeyInput input;
    Keyboard keyboard(input);
    int calls = 0;
    auto tap = keyboard.listen("test-tap", [&](const KeyAction&) { ++calls; }, {});
    ASSERT_TRUE(tap);
    input.down(0);
    // This resets the owner held inside the result, which ends the tap, so key 1 is not counted
    // and calls stays at 1.
    tap->reset();
    input.down(1);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(input.running().empty());
}

TEST(NativeHotkey, ALostSourceMarksTheTap) {
    fakes::FakeKeyInput input;
    Keyboard keyboard(input);
    std::string reason;
    auto tap = keyboard.listen(
        "test-tap", [](const KeyAction&) {}, [&](const std::string& why) { reason = why; });
    ASSERT_TRUE(tap);
    input.lose("display gone");
    EXPECT_TRUE((*tap)->lost());
    EXPECT_EQ(reason, "display gone");
}

}  // namespace
}  // namespace app_lib::hotkey
