/*
 * Turns hotkeys written as key names joined by plus signs into sway configuration lines and
 * compares the result as whole strings. Each hotkey yields two lines, a press binding that ignores
 * key repeat and a release binding, both running the given program. A key without a sway name
 * gives an error and no lines, and a program path with special characters is quoted as one shell
 * word.
 */
#include "hotkey/compositor_bindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app_lib::hotkey {
namespace {

TEST(SwayBindings, NameTheKeysAsSwayDoes) {
    struct Case {
        const char* hotkey;
        const char* keys;
    };
    // Left and right modifiers share one name and a repeated one is written once, so
    // ShiftLeft+ShiftRight+Enter gives Shift+Return. When only modifiers are given, the last one
    // becomes the key itself: MetaLeft+ShiftLeft gives Mod4+Shift_L.
    const std::vector<Case> cases = {
        {"MetaLeft+ShiftLeft+Space", "Mod4+Shift+space"},
        {" ShiftLeft + MetaRight + Space ", "Mod4+Shift+space"},
        {"ControlLeft+Alt+KeyK", "Ctrl+Mod1+k"},
        {"AltGr+Digit5", "Mod5+5"},
        {"F9", "F9"},
        {"ControlRight+F12", "Ctrl+F12"},
        {"ShiftLeft+ShiftRight+Enter", "Shift+Return"},
        {"Numpad7+NumpadEnter", "KP_7+KP_Enter"},
        {"MetaLeft+Quote", "Mod4+apostrophe"},
        {"MetaLeft+Unknown_115", "Mod4+Home"},
        {"MetaLeft+ShiftLeft", "Mod4+Shift_L"},
        {"ControlRight", "Control_R"},
        {"MetaLeft+MetaRight", "Mod4+Super_R"},
    };
    for (const auto& c : cases) {
        auto lines = sway_bindings(c.hotkey, "/usr/bin/bransel-tts-hotkey");
        ASSERT_TRUE(lines) << c.hotkey << ": " << lines.error();
        EXPECT_EQ(*lines,
                  (std::vector<std::string>{
                      std::string("bindsym --no-repeat ") + c.keys + " exec /usr/bin/bransel-tts-hotkey press",
                      std::string("bindsym --release ") + c.keys + " exec /usr/bin/bransel-tts-hotkey release"}))
            << c.hotkey;
    }
}

TEST(SwayBindings, RefuseKeysSwayCannotName) {
    for (const char* hotkey : {"Fn+Space", "MetaLeft+Unknown_300", "KeyA++KeyB", ""}) {
        auto lines = sway_bindings(hotkey, "/usr/bin/bransel-tts-hotkey");
        ASSERT_FALSE(lines) << hotkey;
        EXPECT_NE(lines.error().find("sway has no name for the key"), std::string::npos) << lines.error();
    }
    EXPECT_EQ(sway_bindings("Fn+Space", "x").error(), "sway has no name for the key fn: choose a hotkey without it");
}

TEST(SwayBindings, QuoteAProgramPathForTheShell) {
    EXPECT_EQ(shell_word("/usr/bin/bransel-tts"), "/usr/bin/bransel-tts");
    EXPECT_EQ(shell_word("/opt/Bransel TTS/bransel-tts"), "'/opt/Bransel TTS/bransel-tts'");
    // Single quotes cannot hold a single quote, so the word is closed, an escaped quote added and
    // the word reopened.
    EXPECT_EQ(shell_word("/home/o'neil/$x"), "'/home/o'\\''neil/$x'");
    auto lines = sway_bindings("F9", "/opt/Bransel TTS/bransel-tts-hotkey");
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->front(), "bindsym --no-repeat F9 exec '/opt/Bransel TTS/bransel-tts-hotkey' press");
}

}  // namespace
}  // namespace app_lib::hotkey
