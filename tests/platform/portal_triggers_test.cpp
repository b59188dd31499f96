/*
 * Checks how a key combination, written as key ids joined with "+", becomes the portal's trigger
 * text and GNOME's accelerator text. One table holds both expected forms for each combination, so
 * the two conversions are held to the same reading of it. A second table lists combinations that
 * both must refuse, with the words the error has to contain.
 */
#include "platform/portal/triggers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace app_lib::platform::portal {
namespace {

// The portal's form joins its modifier names with "+"; GNOME's keyboard settings put theirs in angle
// brackets. Both name the key as xkb does.
TEST(PortalTriggers, CombinationsBecomeTheDesktopsShortcutForms) {
    struct Case {
        std::string combination, trigger, accelerator;
    };
    // Modifiers keep the order in which they were given, lose their side and are written once, and
    // AltGr counts as Alt. Repeating the same key is accepted as one key, and blanks around "+"
    // are ignored.
    const std::vector<Case> cases = {
        {"MetaLeft+ShiftLeft+Space", "LOGO+SHIFT+space", "<Super><Shift>space"},
        {"ControlLeft+Alt+KeyA", "CTRL+ALT+a", "<Control><Alt>a"},
        {"ShiftRight+ControlRight+KeyZ", "SHIFT+CTRL+z", "<Shift><Control>z"},
        {"AltGr+Digit7", "ALT+7", "<Alt>7"},
        {"MetaRight+MetaLeft+F9", "LOGO+F9", "<Super>F9"},  // both sides are one modifier
        {"F12", "F12", "F12"},
        {"ShiftLeft + F5", "SHIFT+F5", "<Shift>F5"},
        {"ControlLeft+Enter", "CTRL+Return", "<Control>Return"},
        {"ControlLeft+Backquote", "CTRL+grave", "<Control>grave"},
        {"ControlLeft+Quote", "CTRL+apostrophe", "<Control>apostrophe"},
        {"MetaLeft+ArrowUp", "LOGO+Up", "<Super>Up"},
        {"ShiftLeft+Numpad5", "SHIFT+KP_5", "<Shift>KP_5"},
        {"NumpadEnter", "KP_Enter", "KP_Enter"},
        {"ControlLeft+Backspace", "CTRL+BackSpace", "<Control>BackSpace"},
        {"Space+Space", "space", "space"},
    };
    for (const Case& c : cases) {
        auto trigger = preferred_trigger(c.combination);
        ASSERT_TRUE(trigger) << c.combination << ": " << trigger.error();
        EXPECT_EQ(*trigger, c.trigger) << c.combination;
        auto accelerator = gnome_accelerator(c.combination);
        ASSERT_TRUE(accelerator) << c.combination << ": " << accelerator.error();
        EXPECT_EQ(*accelerator, c.accelerator) << c.combination;
    }
}

TEST(PortalTriggers, CombinationsTheDesktopCannotTakeAreRefusedByName) {
    // The second text is only a fragment that the message must contain. F13 is refused although
    // F12 converts, and two different keys are refused although Space+Space is not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MetaLeft+ShiftLeft", "needs a key"},  // modifiers only
        {"", "\"\""},                           // the empty id
        {"ControlLeft+Fn", "\"Fn\""},           // no xkb name
        {"ControlLeft+Unknown_115", "\"Unknown_115\""},
        {"AltLeft+KeyA", "\"AltLeft\""},  // an id the keyboard never gives
        {"F13", "\"F13\""},
        {"KeyA+KeyB", "one key"},
    };
    for (const auto& [combination, part] : cases) {
        // The braced list compiles only while both functions have the same signature.
        for (auto convert : {preferred_trigger, gnome_accelerator}) {
            auto made = convert(combination);
            ASSERT_FALSE(made) << combination << " gave " << *made;
            EXPECT_NE(made.error().find(part), std::string::npos) << combination << ": " << made.error();
        }
    }
}

}  // namespace
}  // namespace app_lib::platform::portal
