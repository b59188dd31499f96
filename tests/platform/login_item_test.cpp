/*
 * Checks the autostart entry that makes the desktop start the program at login. Two tests pin the
 * escaping of paths as pure text functions; the others let a login item write, replace and remove
 * real files in a temporary autostart directory. They also cover an entry under an older file name
 * and a program run from its build folder, for which no entry may appear.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "platform/login_item.h"

namespace app_lib::platform {
namespace {

// An Exec argument passes two layers of escaping: quoting puts a backslash before a quote,
// backtick, dollar or backslash, then the string value rules double every backslash. So /a"b
// becomes /a\"b and is written as /a\\"b, while a single backslash ends up as four. A percent sign
// is doubled because it starts a field code, and a newline is touched by the second layer only,
// giving \n.
TEST(LoginItemExec, QuotesAndEscapesPerDesktopEntryRules) {
    struct Case {
        const char* argument;
        const char* written;
    };
    const Case cases[] = {
        {"/usr/bin/bransel-tts", R"("/usr/bin/bransel-tts")"},
        {"/opt/Bransel TTS/bransel-tts", R"("/opt/Bransel TTS/bransel-tts")"},
        {R"(/a"b)", R"("/a\\"b")"},
        {"/a`b$c", R"("/a\\`b\\$c")"},
        {R"(/a\b)", R"("/a\\\\b")"},
        {"/100%/x", R"("/100%%/x")"},
        {"/a\nb", R"("/a\nb")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.argument), c.written) << c.argument;
}

// TryExec holds a bare path, not a command line, so quotes, percent signs, backticks and dollars
// stay as they are; only backslash, newline, tab and carriage return are escaped.
TEST(LoginItemTryExec, TakesOnlyTheStringValueEscapes) {
    EXPECT_EQ(escape_string_value("/opt/Bransel TTS/100%/a\"b`$c"), "/opt/Bransel TTS/100%/a\"b`$c");
    EXPECT_EQ(escape_string_value("/a\\b\nc\td\re"), R"(/a\\b\nc\td\re)");
}

class LoginItemFile : public ::testing::Test {
protected:
    // The test's name keeps the directories of this fixture's tests apart, and the removal clears
    // what an aborted run may have left.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("login-item-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(LoginItemFile, EnableWritesEntryWithMinimizedAndDisableRemovesIt) {
    auto item = create_login_item("/opt/Bransel TTS/bransel-tts", dir_ / "autostart");
    // The autostart directory does not exist yet: that counts as disabled, and enable has to
    // create it.
    EXPECT_FALSE(item->is_enabled());
    ASSERT_TRUE(item->enable());
    auto file = dir_ / "autostart" / "com.bransel.tts.desktop";
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nTryExec=/opt/Bransel TTS/bransel-tts\n"), std::string::npos);
    // The leading newline ties the match to the start of a line; without it "Exec=" would also be
    // found inside "TryExec=".
    EXPECT_NE(text.str().find("\nExec=\"/opt/Bransel TTS/bransel-tts\" --minimized\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nName=Bransel TTS\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nIcon=com.bransel.tts\n"), std::string::npos);
    EXPECT_TRUE(item->is_enabled());
    ASSERT_TRUE(item->enable());  // idempotent
    ASSERT_TRUE(item->disable());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(item->disable());  // already gone
}

TEST_F(LoginItemFile, EntryOfAnEarlierVersionIsRemovedByEnableAndDisable) {
    const auto earlier = dir_ / "autostart" / "Bransel TTS.desktop";
    // The second round starts with the entry that the first one wrote, so disable has to remove
    // both files there.
    for (bool enable : {true, false}) {
        std::filesystem::create_directories(earlier.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the item looks.
        std::ofstream(earlier) << "[Desktop Entry]\n";
        auto item = create_login_item("/usr/bin/bransel-tts", dir_ / "autostart");
        ASSERT_TRUE(enable ? item->enable() : item->disable());
        EXPECT_FALSE(std::filesystem::exists(earlier)) << enable;
        EXPECT_EQ(item->is_enabled(), enable);
    }
}

TEST_F(LoginItemFile, ProgramInABuildFolderWritesNoEntryAndRemovesOnlyItsOwn) {
    const auto build = dir_ / "build";
    std::filesystem::create_directories(build);
    // The cache file beside the program is what marks the folder as a build folder.
    std::ofstream(build / "CMakeCache.txt") << "# cache\n";
    const auto file = dir_ / "autostart" / "com.bransel.tts.desktop";
    // The log goes into the test's own directory because its text is read back at the end.
    ASSERT_TRUE(log::init(dir_ / "logs"));
    auto item = create_login_item(build / "bransel-tts", dir_ / "autostart");
    ASSERT_TRUE(item->enable());
    EXPECT_FALSE(std::filesystem::exists(file));

    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << autostart_entry(build / "bransel-tts");  // written by an earlier run
    ASSERT_TRUE(item->enable());
    EXPECT_FALSE(std::filesystem::exists(file));

    // An entry that names another program must survive enable unchanged, byte for byte.
    const std::string installed = autostart_entry("/usr/bin/bransel-tts");
    std::ofstream(file) << installed;
    ASSERT_TRUE(item->enable());
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), installed);
    ASSERT_TRUE(item->disable());  // turned off, the entry goes whoever wrote it
    EXPECT_FALSE(std::filesystem::exists(file));

    // Each settings change applies the item again; the log says it once.
    std::ifstream log_file(dir_ / "logs" / log::file_name());
    std::stringstream log_text;
    log_text << log_file.rdbuf();
    const std::string said = "no login item is written for it";
    const std::string log = log_text.str();
    EXPECT_NE(log.find(said), std::string::npos);
    // First and last position being equal means one occurrence, though enable ran three times. The
    // check before it is needed, since two failed searches would be equal too.
    EXPECT_EQ(log.find(said), log.rfind(said));
}

}  // namespace
}  // namespace app_lib::platform
