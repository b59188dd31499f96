// The virtual keyboard's keymap: which one is compiled, and where the paste keys are in it.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/wayland/keymap.h"

namespace app_lib::platform::wayland {
namespace {

// The lookup is passed in as a function, so the cases supply their variables from a map and the
// environment of the test process stays untouched.
TEST(VirtualKeyboardKeymap, NamesComeFromTheEnvironmentOrTheDefaults) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        KeymapNames expected;
    };
    const Case cases[] = {
        {"nothing set: us", {}, {"evdev", "pc105", "us", "", ""}},
        {"a layout with its variant and options",
         {{"XKB_DEFAULT_LAYOUT", "de,us"},
          {"XKB_DEFAULT_VARIANT", "nodeadkeys"},
          {"XKB_DEFAULT_OPTIONS", "ctrl:nocaps"}},
         {"evdev", "pc105", "de,us", "nodeadkeys", "ctrl:nocaps"}},
        {"a variant without its layout counts for nothing",
         {{"XKB_DEFAULT_VARIANT", "dvorak"}},
         {"evdev", "pc105", "us", "", ""}},
        {"rules and model",
         {{"XKB_DEFAULT_RULES", "base"}, {"XKB_DEFAULT_MODEL", "pc104"}},
         {"base", "pc104", "us", "", ""}},
    };
    for (const Case& c : cases) {
        // An absent variable comes back as an empty string, so "unset" and "empty" are the same
        // thing to keymap_names.
        auto variable = [&](const char* name) {
            auto found = c.variables.find(name);
            return found == c.variables.end() ? std::string() : found->second;
        };
        EXPECT_EQ(keymap_names(variable), c.expected) << c.name;
    }
}

// With "ru,us" the first layout types a Cyrillic letter on key 47, so "v" has to be found in the
// second one.
TEST(VirtualKeyboardKeymap, FindsThePasteKeysWhereTheLayoutPutsThem) {
    struct Case {
        const char* layout;
        const char* variant;
        std::uint32_t v;  // evdev code of the key typing "v"
    };
    // evdev: KEY_V 47; Dvorak puts "v" on KEY_DOT (52).
    for (const Case& c : {Case{"us", "", 47}, Case{"de", "", 47}, Case{"us", "dvorak", 52}, Case{"ru,us", "", 47}}) {
        auto keymap = Keymap::compile({"evdev", "pc105", c.layout, c.variant, ""});
        ASSERT_TRUE(keymap.has_value()) << keymap.error();
        // The code is an optional; comparing it with a plain number also fails when the key was
        // not found.
        EXPECT_EQ(keymap->evdev_code(SyntheticKey::V), c.v) << c.layout << "(" << c.variant << ")";
        EXPECT_EQ(keymap->evdev_code(SyntheticKey::Control), 29u) << c.layout;  // KEY_LEFTCTRL
        EXPECT_EQ(keymap->evdev_code(SyntheticKey::Shift), 42u) << c.layout;    // KEY_LEFTSHIFT
        EXPECT_EQ(keymap->evdev_code(SyntheticKey::Insert), 110u) << c.layout;  // KEY_INSERT
    }
}

TEST(VirtualKeyboardKeymap, IsCompleteAndTracksTheModifiersItsKeysSet) {
    // A lookup that answers every name with an empty string selects the defaults: evdev, pc105,
    // us.
    auto keymap = Keymap::compile(keymap_names([](const char*) { return std::string(); }));
    ASSERT_TRUE(keymap.has_value()) << keymap.error();
    // A whole keyboard, not the few keys of a paste.
    for (const char* key : {"<AC01>", "<AE01>", "<LCTL>", "<LFSH>", "<INS>", "<RTRN>", "<SPCE>"}) {
        EXPECT_NE(keymap->text().find(key), std::string::npos) << key;
    }
    // Dereferenced unchecked: this relies on the us layout having both modifier keys.
    const std::uint32_t control = *keymap->evdev_code(SyntheticKey::Control);
    const std::uint32_t shift = *keymap->evdev_code(SyntheticKey::Shift);
    // The keymap keeps its state between updates, so the order matters: each result describes all
    // keys held so far, here Control alone and then Control with Shift.
    const auto with_control = keymap->update(control, true).depressed;
    const auto with_both = keymap->update(shift, true).depressed;
    EXPECT_NE(with_control, 0u);
    EXPECT_NE(with_both, with_control);
    // V sets no modifier, so the mask stays as it was. V is never released here, which does not
    // disturb the final zero for the same reason.
    EXPECT_EQ(keymap->update(*keymap->evdev_code(SyntheticKey::V), true).depressed, with_both);
    keymap->update(shift, false);
    // With Shift already up, releasing Control must leave no modifier bit behind.
    EXPECT_EQ(keymap->update(control, false).depressed, 0u);
}

}  // namespace
}  // namespace app_lib::platform::wayland
