/*
 * Checks two helpers for GNOME's list of custom shortcut paths: one adds our path to the printed
 * list, the other quotes a value as GVariant text. Each accepted list is edited once and the
 * outcome compared with the table. Any text that would be written is then edited again, which must
 * find nothing left to do. Texts that are not a list of strings must be refused with an error that
 * repeats them word for word.
 */
#include "platform/gsettings/keybinding_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace app_lib::platform::gsettings {
namespace {

const std::string ours = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/bransel-tts/";
const std::string mine = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";

TEST(KeybindingList, OursIsAddedOnceAndTheUsersOwnStay) {
    struct Case {
        const char* name;
        std::string printed;
        std::optional<std::string> written;  // none: left as it is
    };
    const std::vector<Case> cases = {
        {"none yet", "@as []\n", "['" + ours + "']"},
        {"none, without the type", "[]", "['" + ours + "']"},
        {"the user's own", "['" + mine + "']\n", "['" + mine + "', '" + ours + "']"},
        {"two of the user's, spaced oddly", " [ '/a/' ,'/b/' ] \n", "['/a/', '/b/', '" + ours + "']"},
        {"a quote in double quotes, a backslash", R"(["/it's/", '/back\\slash/'])",
         R"(['/it\'s/', '/back\\slash/', ')" + ours + "']"},
        {"ours there already", "['" + mine + "', '" + ours + "']\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // The result has two layers: the outer one says whether the text could be read as a list,
        // the inner optional whether anything has to be written.
        auto edited = list_with(c.printed, ours);
        ASSERT_TRUE(edited) << c.name << ": " << edited.error();
        EXPECT_EQ(*edited, c.written) << c.name;
        // What was written reads back as holding ours: a second run changes nothing.
        if (*edited) {
            auto again = list_with(**edited, ours);
            ASSERT_TRUE(again) << c.name << ": " << again.error();
            EXPECT_EQ(*again, std::nullopt) << c.name;
        }
    }
}

TEST(KeybindingList, ATextThatIsNoListIsRefusedAndNamed) {
    // Among the refused texts are a missing bracket, a trailing comma and a second list after a
    // complete one, so reading must reach the end of the text.
    for (const std::string printed :
         {"", "['/a/'", "['/a/', ]", "'/a/'", "['/a/'] ['/b/']", R"(['\u0041'])", "@as ['unterminated]", "[1, 2]"}) {
        auto edited = list_with(printed, ours);
        ASSERT_FALSE(edited) << printed;
        EXPECT_EQ(edited.error(),
                  "GNOME's list of custom shortcuts reads \"" + printed + "\", which is no list of paths");
    }
}

TEST(KeybindingList, ValuesAreQuotedForGvariant) {
    EXPECT_EQ(variant_string("<Super><Shift>space"), "'<Super><Shift>space'");
    // The command's own quotes are part of the value and come back as \' inside the outer pair.
    EXPECT_EQ(variant_string("'/opt/Bransel TTS/bransel-tts-hotkey' toggle"),
              R"('\'/opt/Bransel TTS/bransel-tts-hotkey\' toggle')");
    EXPECT_EQ(variant_string(R"(a\b)"), R"('a\\b')");
}

}  // namespace
}  // namespace app_lib::platform::gsettings
