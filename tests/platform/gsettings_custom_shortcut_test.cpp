// GNOME's custom shortcut against a stand-in gsettings on PATH that logs each argument vector.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/custom_shortcut.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace app_lib::platform {
namespace {

namespace fs = std::filesystem;

// gsettings addresses a relocatable schema as schema:path, so this is the schema name followed by
// the same path as in `ours`. The entry's keys are set through this form, while the list of
// shortcuts holds the bare path.
const std::string entry =
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:"
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/bransel-tts/";
const std::string ours = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/bransel-tts/";
// The program path contains a space and so needs shell quotes. Those quotes must be escaped again
// when the command is written as a quoted gsettings value: '\'/opt/...\' toggle'.
const std::string command = "'/opt/Bransel TTS/bransel-tts-hotkey' toggle";

// The shortcut object runs the gsettings it finds on PATH. Here that is a shell script steered by
// environment variables, and tests compare its log with the calls they expect.
class GnomeCustomShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work.path() / "bin");
        // The script logs its arguments, each followed by a bar, as one line per call. A get
        // prints the list file. A call whose third argument, the key, equals STAND_IN_REFUSE fails
        // with a message on stderr and status 1.
        std::ofstream(work.path() / "bin" / "gsettings")
            << "#!/bin/sh\n"
               "{ printf '%s|' \"$@\"; echo; } >>\"$STAND_IN_LOG\"\n"
               "[ \"$1\" = get ] && cat \"$STAND_IN_LIST\"\n"
               "[ \"$3\" = \"$STAND_IN_REFUSE\" ] && { echo \"No such key “$3”\" >&2; exit 1; }\n"
               "exit 0\n";
        // The temporary stream has closed the file by now, which matters because Linux refuses to
        // execute a file still open for writing.
        fs::permissions(work.path() / "bin" / "gsettings", fs::perms::owner_all);
        // The GVariant text for an empty list of strings; the @as prefix gives the type that bare
        // brackets would leave open.
        list("@as []\n");
    }

    void list(const std::string& printed) { std::ofstream(work.path() / "list") << printed; }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::string text = testing::read_file(work.path() / "log");
        // Cuts off one line at a time, newline included; text after the last newline would not be
        // counted as a call.
        for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
            lines.push_back(text.substr(0, end));
        return lines;
    }

    // Must stay the first member: the ones below build their values from its path. Destruction
    // runs in reverse, so the variables are restored before the directory goes.
    testing::TempDir work;
    testing::ScopedEnv path{"PATH", (work.path() / "bin").string() + ":/usr/bin:/bin"};
    testing::ScopedEnv log{"STAND_IN_LOG", (work.path() / "log").string()};
    testing::ScopedEnv listed{"STAND_IN_LIST", (work.path() / "list").string()};
    // No key is called "none", so nothing is refused by default.
    testing::ScopedEnv refuse{"STAND_IN_REFUSE", "none"};
    std::unique_ptr<CustomShortcut> shortcut = create_gnome_custom_shortcut();
};

// The list is written last, so the entry is complete before GNOME is pointed to it, and the user's
// own '/mine/' is kept.
TEST_F(GnomeCustomShortcutTest, WritesTheEntryThenAddsItToTheUsersList) {
    list("['/mine/']\n");
    ASSERT_TRUE(shortcut->set("MetaLeft+ShiftLeft+Space", command));
    EXPECT_EQ(calls(),
              (std::vector<std::string>{
                  "get|org.gnome.settings-daemon.plugins.media-keys|custom-keybindings|",
                  "set|" + entry + "|name|'Bransel TTS dictation (start or stop)'|",
                  "set|" + entry + R"(|command|'\'/opt/Bransel TTS/bransel-tts-hotkey\' toggle'|)",
                  "set|" + entry + "|binding|'<Super><Shift>space'|",
                  "set|org.gnome.settings-daemon.plugins.media-keys|custom-keybindings|['/mine/', '" + ours + "']|",
              }));
}

// Four calls are the get and the three sets of name, command and binding. A fifth would be a
// needless write of the list.
TEST_F(GnomeCustomShortcutTest, AListedEntryIsChangedInPlace) {
    list("['/mine/', '" + ours + "']\n");
    ASSERT_TRUE(shortcut->set("F9", command));
    const auto made = calls();
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made.back(), "set|" + entry + "|binding|'F9'|");
}

// Whatever step fails, the list must not be written. In the refused-key case the name has already
// been set when the command is turned down, but the entry stays unlisted.
TEST_F(GnomeCustomShortcutTest, FailuresSayWhatWasNotChangedAndWhy) {
    struct Case {
        const char* name;
        std::string path;
        std::string refused_key;
        std::string printed;
        std::string combination;
        std::string error;
    };
    const std::string bin = (work.path() / "bin").string() + ":/usr/bin:/bin";
    const std::vector<Case> cases = {
        {"a refused key", bin, "command", "@as []", "F9",
         "GNOME's keyboard shortcuts were not changed: gsettings set " + entry +
             " command '\\'/opt/Bransel "
             "TTS/bransel-tts-hotkey\\' toggle' exited with status 1: No such key “command”"},
        {"an unreadable list", bin, "none", "not a list", "F9",
         "GNOME's keyboard shortcuts were not changed: GNOME's list of custom shortcuts reads \"not a list\", which "
         "is no list of paths"},
        {"no gsettings", (work.path() / "nothing").string(), "none", "@as []", "F9",
         "GNOME's keyboard shortcuts were not changed: gsettings get org.gnome.settings-daemon.plugins.media-keys "
         "custom-keybindings cannot run: gsettings is not installed"},
        {"a key GNOME cannot bind", bin, "none", "@as []", "ControlLeft+Fn",
         "The key \"Fn\" cannot be part of a desktop shortcut"},
    };
    for (const Case& c : cases) {
        // Each case must see only its own calls.
        fs::remove(work.path() / "log");
        list(c.printed);
        // Lives for one round of the loop, so the fixture's PATH is back before the next case.
        const testing::ScopedEnv searched("PATH", c.path);
        const testing::ScopedEnv refused("STAND_IN_REFUSE", c.refused_key);
        const Status set = shortcut->set(c.combination, command);
        ASSERT_FALSE(set) << c.name;
        EXPECT_EQ(set.error(), c.error) << c.name;
        // The bracket tells a write of the list from a read: a logged get ends right after
        // "custom-keybindings|".
        for (const std::string& call : calls())
            EXPECT_EQ(call.find("custom-keybindings|["), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace app_lib::platform
