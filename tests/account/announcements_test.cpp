/*
 * Checks how dismissed announcement ids are stored: as an indented JSON array in one file under
 * the data directory, extended by dismiss() and read back by load_seen(). Each test runs in its
 * own temporary home, so none sees the ids of another. The cases cover an empty start, repeats,
 * overlong ids, damaged content and a directory that cannot be made.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "account/announcements.h"
#include "base/dirs.h"
#include "base/json.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace app_lib::account::announcements {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

class Announcements : public ::testing::Test {
protected:
    // Declared before "data", whose initialiser reads its path. The "nested" directory does not
    // exist yet, so storing an id has to create parents too.
    TempDir home;
    ScopedEnv data{"XDG_DATA_HOME", (home.path() / "nested" / "data").string()};
};

TEST_F(Announcements, NoneAreOfferedBeforeOrAfterADismissal) {
    EXPECT_TRUE(fetch_announcements("1.2.5").empty());
    ASSERT_TRUE(dismiss("welcome"));
    EXPECT_TRUE(fetch_announcements("1.2.5").empty());
    // An absent maxVersion is written as null, not left out.
    const Announcement a{"id-1", "Title", "Body", "1.0.0", std::nullopt};
    EXPECT_EQ(json::to_compact(json::Encoder<Announcement>::encode(a)),
              R"({"id":"id-1","title":"Title","body":"Body","minVersion":"1.0.0","maxVersion":null})");
}

TEST_F(Announcements, DismissalsAreKeptInOrderOnceEach) {
    EXPECT_FALSE(std::filesystem::exists(paths::data_dir()));
    ASSERT_TRUE(dismiss("b"));  // creates the data directory and the file
    ASSERT_TRUE(dismiss("a"));
    ASSERT_TRUE(dismiss(""));
    const std::string text = read_file(seen_path());
    EXPECT_EQ(text, "[\n  \"b\",\n  \"a\",\n  \"\"\n]");
    std::filesystem::remove(seen_path());
    std::ofstream(seen_path()) << text;  // a fresh inode, so an unneeded rewrite would show
    const auto ino = [&] {
        struct stat st {};
        ::stat(seen_path().c_str(), &st);
        return st.st_ino;
    };
    const auto inode = ino();
    ASSERT_TRUE(dismiss("a"));
    // A file replaced by renaming a new one over it would have another inode number.
    EXPECT_EQ(ino(), inode);
    EXPECT_EQ(read_file(seen_path()), text);
    EXPECT_EQ(load_seen(), (std::vector<std::string>{"b", "a", ""}));
}

TEST_F(Announcements, OverlongIdsAreRefusedAndNotStored) {
    ASSERT_TRUE(dismiss(std::string(max_id_bytes, 'a')));
    const std::string before = read_file(seen_path());
    // 8 << 20 is 8388608, the count the message must give.
    auto refused = dismiss(std::string(8 << 20, 'b'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Announcement id is too long: 8388608 bytes, at most 256 allowed");
    EXPECT_EQ(read_file(seen_path()), before);
}

TEST_F(Announcements, DamagedFileIsReplacedByTheNewId) {
    ASSERT_TRUE(paths::ensure_private_dir(paths::data_dir()));
    // Broken JSON, an object and an array of numbers each count as no ids, so dismissing starts a
    // new list.
    for (const std::string damaged : {"{not json", R"({"a":1})", R"([1,2])"}) {
        std::ofstream(seen_path(), std::ios::trunc) << damaged;
        EXPECT_TRUE(load_seen().empty());
        ASSERT_TRUE(dismiss("new"));
        EXPECT_EQ(read_file(seen_path()), "[\n  \"new\"\n]");
    }
}

TEST_F(Announcements, UnwritableDirectoryFailsWithTheStepText) {
    std::filesystem::create_directories(home.path() / "nested");
    // A plain file at the data path makes creating the directory fail.
    std::ofstream(home.path() / "nested" / "data") << "a file where the directory should be";
    auto made = dismiss("x");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().rfind("Failed to create config dir: ", 0), 0u) << made.error();
}

}  // namespace
}  // namespace app_lib::account::announcements
