/*
 * Exercises the log file on a real file system: the format of a record, the permissions, the size
 * limit, and writing from several threads. init picks the directory, and the calls that follow,
 * info, warn and write, take no path but go to the file that init opened last. That target is
 * shared by the whole process, so each test that writes calls init on its own temporary directory
 * first.
 */
#include "base/log.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace app_lib::log {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// are in the file before the next line runs. An existing file is overwritten.
void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
    using namespace std::chrono;
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

// A record of exactly `bytes` bytes, line feed included.
std::string message_for_record_of(std::size_t bytes) {
    // Measures everything but the message by formatting an empty one: for target "t" at Info level
    // that is 33 bytes, so a record of 60 needs 27 x's. The result holds only for that target and
    // level, and `bytes` must not be below the overhead, as the unsigned subtraction would wrap
    // around.
    const std::size_t overhead = format_record({}, Level::Info, "t", "").size();
    return std::string(bytes - overhead, 'x');
}

class LogFileTest : public ::testing::Test {
protected:
    fs::path log_file() const { return tmp_.path() / "logs" / "Bransel TTS.log"; }
    TempDir tmp_;
};

TEST(LogFormatTest, RecordIsUtcDateTimeTargetLevelAndMessage) {
    // 999 milliseconds show that fractions of a second are cut off and not rounded up to the next
    // second.
    const auto when = utc(2026, 3, 7, 4, 5, 9, 999);
    EXPECT_EQ(format_record(when, Level::Info, "app_lib", "App exiting"),
              "[2026-03-07][04:05:09][app_lib][INFO] App exiting\n");
    EXPECT_EQ(format_record(when, Level::Warn, "app_lib::settings", "Corrupted"),
              "[2026-03-07][04:05:09][app_lib::settings][WARN] Corrupted\n");
    EXPECT_EQ(format_record(utc(2000, 1, 1, 0, 0, 0, 0), Level::Error, "app_lib::history", ""),
              "[2000-01-01][00:00:00][app_lib::history][ERROR] \n");
}

TEST_F(LogFileTest, InitCreatesPrivateDirectoryAndFileAndAppendsAcrossRuns) {
    ASSERT_TRUE(init(tmp_.path() / "logs"));
    struct stat st {};
    ASSERT_EQ(::stat((tmp_.path() / "logs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(log_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    info("app_lib", "first");
    // Calling init again in the same process stands in for a restart; the first record must
    // survive it.
    ASSERT_TRUE(init(tmp_.path() / "logs"));  // a second run
    warn("app_lib::settings", "second {}", 2);
    const std::regex line(
        R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib(::settings)?\]\[(INFO|WARN)\] (first|second 2)\n)");
    const std::string text = read_file(log_file());
    std::istringstream lines(text);
    std::string l;
    int count = 0;
    while (std::getline(lines, l)) {
        // getline removes the line feed, so it is put back before matching against the whole
        // record.
        EXPECT_TRUE(std::regex_match(l + "\n", line)) << l;
        ++count;
    }
    EXPECT_EQ(count, 2);
}

TEST_F(LogFileTest, InitStartsAfreshOnlyWhenTheFileHoldsTheLimitOrMore) {
    // One byte below the limit keeps the file as it is; exactly at the limit, or above it, init
    // leaves an empty file.
    for (std::size_t size : {max_file_bytes - 1, max_file_bytes, max_file_bytes + 5}) {
        fs::create_directories(log_file().parent_path());
        write_bytes(log_file(), std::string(size, 'o'));
        ASSERT_TRUE(init(log_file().parent_path()));
        EXPECT_EQ(fs::file_size(log_file()), size < max_file_bytes ? size : 0u) << size;
    }
}

TEST_F(LogFileTest, ARecordThatWouldPassTheLimitGoesIntoAFreshFile) {
    fs::create_directories(log_file().parent_path());
    // Leaves room for exactly 100 bytes, so the first record fills the file to the limit and the
    // next one, of 60 bytes, no longer fits.
    write_bytes(log_file(), std::string(max_file_bytes - 100, 'o'));
    ASSERT_TRUE(init(log_file().parent_path()));

    write(Level::Info, "t", message_for_record_of(100));  // exactly reaches the limit: appended
    EXPECT_EQ(fs::file_size(log_file()), max_file_bytes);

    const std::string next = message_for_record_of(60);
    write(Level::Info, "t", next);
    // The old content was all 'o', so a leading bracket proves that the file was started again and
    // not appended to.
    EXPECT_EQ(read_file(log_file()).substr(0, 1), "[");
    EXPECT_EQ(fs::file_size(log_file()), 60u);

    // A record larger than the limit still goes whole into the empty file.
    ASSERT_TRUE(init(log_file().parent_path()));
    write(Level::Info, "t", message_for_record_of(max_file_bytes + 10));
    write(Level::Info, "t", message_for_record_of(max_file_bytes + 20));
    // The second oversized record replaced the first; had both been kept, the size would be more
    // than twice the limit.
    EXPECT_EQ(fs::file_size(log_file()), max_file_bytes + 20);
}

TEST_F(LogFileTest, ALinkInTheLogsPlaceIsReplacedAndItsTargetLeftAlone) {
    fs::create_directories(log_file().parent_path());
    const fs::path other = tmp_.path() / "notes.txt";
    write_bytes(other, "the user's own\n");
    fs::create_symlink(other, log_file());
    ASSERT_TRUE(init(log_file().parent_path()));
    info("app_lib", "a record");
    EXPECT_EQ(read_file(other), "the user's own\n");
    // symlink_status does not follow links, so this sees the log path itself and not what a link
    // there would point to.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log_file())));
    EXPECT_TRUE(read_file(log_file()).ends_with("[app_lib][INFO] a record\n"));
}

TEST_F(LogFileTest, ConcurrentRecordsAreWrittenWhole) {
    ASSERT_TRUE(init(tmp_.path() / "logs"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                info("app_lib::test", "thread {} record {} {}", t, i, std::string(40, 'a' + t));
        });
    }
    for (auto& th : threads) th.join();
    // The back-reference demands one letter 40 times over, so text of two threads mixed within a
    // record would not match.
    const std::regex line(R"(\[[-\d]{10}\]\[[:\d]{8}\]\[app_lib::test\]\[INFO\] thread (\d) record \d+ ([a-d])\2{39})");
    std::istringstream lines(read_file(log_file()));
    std::string l;
    int count = 0;
    while (std::getline(lines, l)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        // Thread 0 writes 'a', thread 1 'b' and so on; the letter must belong to the thread number
        // in the same line.
        EXPECT_EQ(m[2].str()[0] - 'a', m[1].str()[0] - '0');
        ++count;
    }
    // The count is not compared with the 800 records written, because reaching the limit starts
    // the file afresh and drops the earlier ones.
    EXPECT_GT(count, 0);
    EXPECT_LE(fs::file_size(log_file()), max_file_bytes);
}

TEST_F(LogFileTest, InitFailsWithAMessageWhenTheDirectoryCannotBeMade) {
    // A regular file where a parent directory is needed makes creation fail. The message must hold
    // both the log's own words and the system's reason.
    write_bytes(tmp_.path() / "blocker", "");
    auto opened = init(tmp_.path() / "blocker" / "logs");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("Failed to create log directory"), std::string::npos);
    EXPECT_NE(opened.error().find("Not a directory"), std::string::npos);
}

}  // namespace
}  // namespace app_lib::log
