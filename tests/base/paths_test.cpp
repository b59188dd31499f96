/*
 * Exercises the directory lookup and file helpers against real files in temporary directories. The
 * lookup tests override the environment and compare the resulting paths; the file tests prepare a
 * state on disk, call one helper, then inspect contents, permission bits, directory entries or
 * descriptors. Failures are expected as results carrying the system's reason, and a failed
 * replacement must leave what was there untouched.
 */
#include "base/dirs.h"
#include "base/files.h"
#include <cerrno>
#include <fstream>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace app_lib::paths {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// Keeps just the nine permission bits, dropping the file type. If stat fails the test is marked
// failed and 0 comes back, because info starts zeroed.
unsigned mode_of(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 0777;
}

// The stream is a temporary, closed at the end of the statement, so the bytes can be read by the
// very next line of a test.
void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(PathsTest, DirectoriesFollowXdgVariablesThenHomeThenCurrentDirectory) {
    struct Case {
        std::optional<std::string> xdg_data, xdg_state, home;
        std::string data, log;
    };
    // An empty value, like the state entry of the third case, falls back to HOME just as an unset
    // one does. Data then goes under .local/share and logs under .local/state; with HOME unset
    // too, both share one folder below the current directory.
    const Case cases[] = {
        {"/x/data", "/x/state", "/home/u", "/x/data/com.bransel.tts", "/x/state/com.bransel.tts"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/com.bransel.tts",
         "/home/u/.local/state/com.bransel.tts"},
        // Relative XDG values are ignored, as the base-directory rules require.
        {"rel/data", "", "/home/u", "/home/u/.local/share/com.bransel.tts", "/home/u/.local/state/com.bransel.tts"},
        {std::nullopt, std::nullopt, std::nullopt, "./com.bransel.tts", "./com.bransel.tts"},
    };
    for (const auto& c : cases) {
        // The overrides have to outlive the three checks, since the directory functions are called
        // there and read the environment.
        ScopedEnv data("XDG_DATA_HOME", c.xdg_data), state("XDG_STATE_HOME", c.xdg_state), home("HOME", c.home);
        EXPECT_EQ(data_dir(), fs::path(c.data));
        EXPECT_EQ(models_dir(), fs::path(c.data) / "models");
        EXPECT_EQ(log_dir(), fs::path(c.log));
    }
}

TEST(PathsTest, ComputingDirectoriesCreatesNothing) {
    TempDir tmp;
    ScopedEnv data("XDG_DATA_HOME", tmp.path().string());
    EXPECT_EQ(data_dir(), tmp.path() / "com.bransel.tts");
    EXPECT_FALSE(fs::exists(data_dir()));
}

TEST(PathsTest, ReadmeOfAProgramInItsBuildFolderIsTheSourceTreesWithItsSmartCleanupSection) {
    // The leading newline in the search text makes the heading count only at the start of a line,
    // not inside a longer heading or a sentence.
    const std::string readme = read_file(readme_path());
    EXPECT_NE(readme.find("\n## Smart Cleanup"), std::string::npos) << readme_path();
}

TEST(PathsTest, EnsurePrivateDirCreatesMissingParentsWithMode0700) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "a" / "b" / "c";
    ASSERT_TRUE(ensure_private_dir(dir));
    EXPECT_TRUE(fs::is_directory(dir));
    // The mode is checked on a parent as well as on the last directory, because parents made on
    // the way must be just as private.
    EXPECT_EQ(mode_of(tmp.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_TRUE(ensure_private_dir(dir)) << "an existing directory is fine";
}

TEST(PathsTest, EnsurePrivateDirFailsWithTheReasonWhenAFileIsInTheWay) {
    TempDir tmp;
    write_bytes(tmp.path() / "file", "x");
    // Two ways to be blocked: here the path itself is a regular file, and below a file stands
    // where a parent directory is needed. Both give the same reason.
    auto made = ensure_private_dir(tmp.path() / "file");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "Not a directory");
    made = ensure_private_dir(tmp.path() / "file" / "sub");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "Not a directory");
}

TEST(PathsTest, ReadUtf8FileRefusesWhatIsNotWholeUtf8Text) {
    TempDir tmp;
    // Mixes plain ASCII with sequences of two, three and four bytes, so all the lengths UTF-8
    // allows are accepted.
    write_bytes(tmp.path() / "good", "{\"a\": \"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\xA4\"}");
    write_bytes(tmp.path() / "empty", "");
    // Each entry breaks a different rule: a lead byte with nothing after it, a three-byte sequence
    // cut after two, a longer form than needed, a surrogate, and a value past the end of Unicode.
    const std::pair<std::string, std::string> bad[] = {
        {"latin1", "caf\xE9"},         {"truncated", "\xE2\x86"},      {"overlong", "\xC0\xAF"},
        {"surrogate", "\xED\xA0\x80"}, {"beyond", "\xF4\x90\x80\x80"},
    };
    for (const auto& [name, bytes] : bad) write_bytes(tmp.path() / name, bytes);
    fs::create_directory(tmp.path() / "dir");

    EXPECT_EQ(read_utf8_file(tmp.path() / "good").value(), read_file(tmp.path() / "good"));
    // An empty file is valid text and gives an empty string, which callers can tell apart from the
    // failures below.
    EXPECT_EQ(read_utf8_file(tmp.path() / "empty").value(), "");
    for (const auto& [name, bytes] : bad) EXPECT_FALSE(read_utf8_file(tmp.path() / name)) << name;
    EXPECT_FALSE(read_utf8_file(tmp.path() / "dir"));
    EXPECT_FALSE(read_utf8_file(tmp.path() / "absent"));
}

TEST(PathsTest, ReplaceFileWritesPrivatelyAndLeavesNoTemporaryFile) {
    TempDir tmp;
    const fs::path file = tmp.path() / "settings.json";
    // The old text is longer than the new, so a tail left over from rewriting in place would show.
    // The file is also made readable to others, so that 0600 below proves the old mode is not
    // carried over.
    write_bytes(file, "old contents that are longer");
    ::chmod(file.c_str(), 0644);

    ASSERT_TRUE(replace_file(file, "new"));
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
    // One entry means the target alone; a temporary file left behind would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(PathsTest, ReplaceFileSwapsInANewFileInsteadOfRewritingTheOldOne) {
    TempDir tmp;
    const fs::path file = tmp.path() / "history.json";
    write_bytes(file, "complete old contents");
    // The second name refers to the same old file. Writing in place would change both names, while
    // swapping in a new file leaves this one with the old contents.
    fs::create_hard_link(file, tmp.path() / "reader-view");  // what a reader holding the old file sees

    ASSERT_TRUE(replace_file(file, "complete new contents"));
    EXPECT_EQ(read_file(file), "complete new contents");
    EXPECT_EQ(read_file(tmp.path() / "reader-view"), "complete old contents");
}

TEST(PathsTest, ReplaceFileFailsWithTheReasonAndKeepsTheOldFile) {
    TempDir tmp;
    auto missing_dir = replace_file(tmp.path() / "absent" / "x.json", "data");
    ASSERT_FALSE(missing_dir);
    EXPECT_EQ(missing_dir.error(), "No such file or directory");

    // A directory where the file should go cannot be replaced; nothing is left behind.
    fs::create_directory(tmp.path() / "x.json");
    // Content inside the directory lets the test see that the failed call did not empty or remove
    // it.
    write_bytes(tmp.path() / "x.json" / "inside", "keep");
    EXPECT_FALSE(replace_file(tmp.path() / "x.json", "data"));
    EXPECT_EQ(read_file(tmp.path() / "x.json" / "inside"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(PathsTest, SyncAndCloseClosesTheDescriptorEvenWhenTheFlushFails) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[1]);
    // Ownership moves into the call, while ends[0] keeps the bare number so the test can ask about
    // it afterwards.
    auto pipe_closed = sync_and_close(UniqueFd(ends[0]));  // a pipe cannot be flushed to disk
    ASSERT_FALSE(pipe_closed);
    EXPECT_EQ(pipe_closed.error(), "Invalid argument");
    // errno is cleared first so that EBADF can come only from this fcntl. Nothing opens a
    // descriptor in between, so the number cannot have been reused.
    errno = 0;
    EXPECT_EQ(::fcntl(ends[0], F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    TempDir tmp;
    const int fd = ::open((tmp.path() / "file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(sync_and_close(UniqueFd(fd)));
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(PathsTest, FirstFreeNameNumbersTheStemBeforeTheExtension) {
    struct Case {
        std::string name;
        std::set<std::string> taken;
        std::string free;
    };
    // Numbers start at 1 and rise until a name is free, so with the plain name, (1) and (2) taken
    // the result is (3). A free plain name is kept even if (1) is taken. Only the last extension
    // is split off, and a leading dot does not start one.
    const Case cases[] = {
        {"history.txt", {}, "history.txt"},
        {"history.txt", {"history.txt"}, "history (1).txt"},
        {"history.txt", {"history.txt", "history (1).txt", "history (2).txt"}, "history (3).txt"},
        {"history.txt", {"history (1).txt"}, "history.txt"},
        {"notes", {"notes"}, "notes (1)"},
        {".profile", {".profile"}, ".profile (1)"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_free_name(c.name, [&](const std::string& n) { return c.taken.contains(n); }), c.free) << c.name;
    }
}

}  // namespace
}  // namespace app_lib::paths
