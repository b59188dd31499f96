#include "platform/portal/triggers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace app_lib::platform::portal {
namespace {

TEST(PortalTriggers, CombinationsBecomeTheDesktopsShortcutForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MetaLeft+ShiftLeft+Space", "LOGO+SHIFT+space"},
        {"ControlLeft+Alt+KeyA", "CTRL+ALT+a"},
        {"ShiftRight+ControlRight+KeyZ", "SHIFT+CTRL+z"},
        {"AltGr+Digit7", "ALT+7"},
        {"MetaRight+MetaLeft+F9", "LOGO+F9"},  // both sides are one modifier
        {"F12", "F12"},
        {"ShiftLeft + F5", "SHIFT+F5"},
        {"ControlLeft+Enter", "CTRL+Return"},
        {"ControlLeft+Backquote", "CTRL+grave"},
        {"ControlLeft+Quote", "CTRL+apostrophe"},
        {"MetaLeft+ArrowUp", "LOGO+Up"},
        {"ShiftLeft+Numpad5", "SHIFT+KP_5"},
        {"NumpadEnter", "KP_Enter"},
        {"ControlLeft+Backspace", "CTRL+BackSpace"},
        {"Space+Space", "space"},
    };
    for (const auto& [combination, trigger] : cases) {
        auto made = preferred_trigger(combination);
        ASSERT_TRUE(made) << combination << ": " << made.error();
        EXPECT_EQ(*made, trigger) << combination;
    }
}

TEST(PortalTriggers, CombinationsTheDesktopCannotTakeAreRefusedByName) {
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
        auto made = preferred_trigger(combination);
        ASSERT_FALSE(made) << combination << " gave " << *made;
        EXPECT_NE(made.error().find(part), std::string::npos) << combination << ": " << made.error();
    }
}

}  // namespace
}  // namespace app_lib::platform::portal
