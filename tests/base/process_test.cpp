/*
 * Starts real child processes from a helper program and checks what they receive, how their output
 * and exit are reported, and how they are ended. A mode argument picks what the helper does, and
 * small wrappers build its options, run it with captured output, or poll for an effect in another
 * process. Children either run to completion through run, or are held by a handle that can wait,
 * kill, give notice of the exit, and kill on destruction. The death tests cover endings that would
 * take the test program down with them.
 */
#include "base/process.h"
#include "base/proc.h"
#include "base/resources.h"

#include <csignal>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "helpers/stand_in.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace app_lib::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A reference rather than a copy, so it shows the path's current value when a test runs, whatever
// the order of static initialization.
const fs::path& helper_program = testing::stand_in_program;

SpawnOptions helper(std::vector<std::string> mode) {
    SpawnOptions options;
    options.program = helper_program;
    options.args = {"--helper"};
    options.args.insert(options.args.end(), mode.begin(), mode.end());
    return options;
}

Completed run_captured(std::vector<std::string> mode) {
    // If the run fails, the test is marked failed and an empty result is returned, so callers can
    // still compare fields without touching a missing value.
    auto options = helper(std::move(mode));
    options.stdout_to = Output::capture();
    options.stderr_to = Output::capture();
    auto done = run(options, 20s);
    EXPECT_TRUE(done) << done.error().text;
    return done ? *done : Completed{};
}

// Polls instead of checking once, because a process that is not our direct child is reaped by
// someone else, at a time the test does not control.
bool eventually_ended(std::uint32_t pid) {
    return testing::eventually([pid] { return testing::process_ended(pid); });
}

// Opens the file anew on each try, since another process creates and fills it. An empty string
// means no line came in time, so callers must check it before parsing.
std::string wait_for_line(const fs::path& file) {
    std::string line;
    const bool found = testing::eventually([&] {
        std::ifstream in(file);
        return std::getline(in, line) && in;
    });
    return found ? line : "";
}

TEST(ProcessTest, BatchPriorityCoversTheWorkAndTheThreadsItStartsThenEnds) {
    std::promise<pid_t> started_id;
    const std::shared_future<pid_t> started_tid = started_id.get_future().share();
    std::promise<void> release;
    std::optional<std::thread> started;
    int policy_inside = -1;
    int started_policy_inside = -1;
    run_at_batch_priority([&] {
        policy_inside = ::sched_getscheduler(0);
        // The thread reports its kernel id, which sched_getscheduler needs, then stays alive until
        // release is set, so its policy can be read both inside and after the batch section.
        started.emplace([&started_id, done = release.get_future()] {
            started_id.set_value(::gettid());
            done.wait();
        });
        started_policy_inside = ::sched_getscheduler(started_tid.get());
    });
    EXPECT_EQ(policy_inside, SCHED_BATCH);
    EXPECT_EQ(started_policy_inside, SCHED_BATCH);
    EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
    // The thread began inside the section and is still running, yet must be back at the normal
    // policy once the section ends.
    EXPECT_EQ(::sched_getscheduler(started_tid.get()), SCHED_OTHER);
    release.set_value();
    started->join();
}

TEST(ProcessTest, ChildGetsArgumentsEnvironmentWorkingDirectoryAndSeparateStreams) {
    testing::TempDir dir;
    auto options = helper({"echo"});
    // The value holds a space and characters a shell would act on; getting it back unchanged shows
    // that no shell interprets it.
    options.extra_env = {{"BRANSEL_HELPER_VALUE", "a b;$(x)"}};
    options.working_dir = dir.path();
    options.stdout_to = Output::capture();
    options.stderr_to = Output::capture();
    auto done = run(options);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_TRUE(done->status.success());
    // The temporary directory may be reached through a symbolic link, so its resolved path is
    // compared with the one the child reports.
    EXPECT_EQ(done->out, "out:a b;$(x)\n" + fs::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(done->err, "err");
}

TEST(ProcessTest, ChildHasNullStdinOnlyStandardDescriptorsAndItsOwnGroup) {
    // Without O_CLOEXEC this descriptor would pass through exec, so it reaches the child unless
    // the spawning code keeps it out.
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    const auto fds = run_captured({"fds"});
    ::close(leaked);
    std::set<std::string> lines;
    std::istringstream in(fds.out);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    // 0, 1, 2 and the directory the helper lists.
    EXPECT_EQ(lines.size(), 4u) << fds.out;
    // The count alone would not show which descriptors are open; a leaked one could stand in for a
    // missing standard stream.
    EXPECT_TRUE(lines.count("0") && lines.count("1") && lines.count("2")) << fds.out;

    EXPECT_EQ(run_captured({"stdin"}).out, "0\n");
    EXPECT_EQ(run_captured({"pgid"}).out, "leader\n");
}

TEST(ProcessTest, LargeOutputOnBothStreamsIsCollectedWhole) {
    // A million bytes is more than a pipe holds by default on Linux. The child would block on one
    // stream if the parent first read the other to its end, so both must be drained together.
    const auto done = run_captured({"flood", "1000000"});
    EXPECT_EQ(done.out.size(), 1000000u);
    EXPECT_EQ(done.err.size(), 1000000u);
}

TEST(ProcessTest, ExitStatusAndSpawnFailure) {
    auto child = start_child(helper({"exit", "3"}));
    ASSERT_TRUE(child) << child.error();
    const auto status = (*child)->wait();
    EXPECT_EQ(status.code, 3);
    // Once the child is reaped its id is withdrawn, as the system may give the number to another
    // process. The exit status stays available to later calls.
    EXPECT_FALSE((*child)->id());
    EXPECT_EQ((*child)->try_wait()->code, 3);

    SpawnOptions missing;
    missing.program = "/nonexistent/program";
    auto refused = start_child(missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No such file or directory");

    // Captured output is accepted by run, which collects it, but start_child refuses it.
    auto capture = helper({"echo"});
    capture.stdout_to = Output::capture();
    EXPECT_FALSE(start_child(capture));
}

TEST(ProcessTest, KillEndsAChildThatIgnoresSigtermAndItsWholeGroup) {
    testing::TempDir dir;
    auto options = helper({"grandchild", "--ignore-sigterm"});
    options.stdout_to = Output::append_to(dir.path() / "out.txt");
    auto child = start_child(options);
    ASSERT_TRUE(child) << child.error();
    // The grandchild's id travels through the file, as the handle knows only the direct child.
    const auto grandchild = static_cast<std::uint32_t>(std::stoul(wait_for_line(dir.path() / "out.txt")));
    EXPECT_FALSE((*child)->try_wait());

    const auto status = (*child)->kill_and_wait();
    // The child ignores SIGTERM, so SIGKILL as the recorded signal shows that the stronger one
    // ended it.
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_TRUE(eventually_ended(grandchild));
    EXPECT_EQ((*child)->kill_and_wait().signal, SIGKILL);  // again: harmless
}

TEST(ProcessTest, DroppingTheHandleKillsAndReapsTheChild) {
    auto child = start_child(helper({"sleep", "--ignore-sigterm"}));
    ASSERT_TRUE(child) << child.error();
    // The id is copied first, because the handle that provides it is destroyed on the next line.
    const auto pid = *(*child)->id();
    child->reset();
    EXPECT_TRUE(testing::process_ended(pid));  // reaped by the destructor: gone at once
}

// Reaped: not even a zombie is left.
bool reaped(std::uint32_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

TEST(ProcessTest, AChildThatEndsOnItsOwnIsReapedAtOnceAndNoticed) {
    auto child = start_child(helper({"sleep"}));
    ASSERT_TRUE(child) << child.error();
    const auto pid = *(*child)->id();
    EXPECT_FALSE((*child)->wait_for(10ms));  // still running

    // The callback itself calls try_wait, so the status must be stored before notice is given, and
    // no lock that try_wait needs may be held during the callback.
    std::promise<std::optional<ExitStatus>> noticed;
    (*child)->on_exit([&] { noticed.set_value((*child)->try_wait()); });
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);  // killed from outside
    auto notice = noticed.get_future();
    ASSERT_EQ(notice.wait_for(1s), std::future_status::ready);  // nobody waited for it
    EXPECT_EQ(notice.get()->signal, SIGKILL);
    EXPECT_TRUE(reaped(pid));
    EXPECT_FALSE((*child)->id());

    // Asked for after the end, the notice runs at once.
    bool late = false;
    (*child)->on_exit([&] { late = true; });
    EXPECT_TRUE(late);
}

TEST(ProcessTest, WaitForGivesTheExitAsItHappensAndDroppingEndsTheChildUnnoticed) {
    auto exits = start_child(helper({"exit", "3"}));
    ASSERT_TRUE(exits) << exits.error();
    const auto ended = (*exits)->wait_for(10s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->code, 3);

    auto sleeps = start_child(helper({"sleep"}));
    ASSERT_TRUE(sleeps) << sleeps.error();
    // The callback refers to a local variable, so it must not run during or after the destruction
    // of the handle, even though that kills the child.
    bool noticed = false;
    (*sleeps)->on_exit([&] { noticed = true; });
    sleeps->reset();
    EXPECT_FALSE(noticed);
}

TEST(ProcessTest, ExitStatusesAreDescribed) {
    EXPECT_EQ(describe(ExitStatus{1, std::nullopt}), "exited with status 1");
    EXPECT_EQ(describe(ExitStatus{std::nullopt, SIGKILL}), "was killed by signal 9 (SIGKILL)");
    EXPECT_EQ(describe(ExitStatus{std::nullopt, SIGSEGV}), "was killed by signal 11 (SIGSEGV)");
    // With neither a code nor a signal there is nothing more exact to say.
    EXPECT_EQ(describe(ExitStatus{}), "ended");
}

TEST(ProcessTest, RunKillsAChildPastItsLimit) {
    auto done = run(helper({"sleep"}), 200ms);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, RunError::TimedOut);
    EXPECT_EQ(done.error().text, "timed out");
}

TEST(ProcessTest, ChildOfAThreadThatEndedKeepsRunning) {
    std::unique_ptr<Child> child;
    // The spawning thread is joined before the checks, so it has certainly ended while the child
    // should still be running.
    std::thread([&] { child = std::move(*start_child(helper({"sleep"}))); }).join();
    ASSERT_TRUE(child);
    // If the death signal were tied to the spawning thread, the child would now be ending.
    const auto pid = *child->id();
    auto probe = run(helper({"exit", "0"}), 10s);  // a round trip through the spawner
    ASSERT_TRUE(probe);
    EXPECT_FALSE(child->try_wait());
    EXPECT_FALSE(testing::process_ended(pid));
}

TEST(ProcessDeathTest, ChildrenEndWithTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a fresh copy of this program, started by this one.
    const auto pid_file_of = [](pid_t test_process) {
        return fs::temp_directory_path() / ("bransel-death-test-" + std::to_string(test_process));
    };
    // _Exit runs no destructors or exit handlers, so no cleanup code in the program can be what
    // ends the child. The id is already on disk, as the temporary stream closes at the end of its
    // statement.
    EXPECT_EXIT(
        {
            auto child = start_child(helper({"sleep", "--ignore-sigterm"}));
            std::ofstream(pid_file_of(::getppid())) << *(*child)->id() << "\n";
            (void)child->release();  // the handle is leaked: only the death signal ends the child
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto line = wait_for_line(pid_file_of(::getpid()));
    fs::remove(pid_file_of(::getpid()));
    ASSERT_FALSE(line.empty());
    EXPECT_TRUE(eventually_ended(static_cast<std::uint32_t>(std::stoul(line))));
}

TEST(ProcessDeathTest, EndAllChildrenKillsTheLiveOnesAndRefusesNewSpawns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Codes 10 to 14 tell which step went wrong. The expected 20 comes from the waiter thread,
    // when its wait returns true, and not from the main thread, which only joins it.
    EXPECT_EXIT(
        {
            auto child = start_child(helper({"sleep", "--ignore-sigterm"}));
            if (!child) std::_Exit(10);
            std::thread waiter([] { std::_Exit(wait_unless_shutdown(60s) ? 20 : 11); });
            end_all_children();
            if ((*child)->id() || (*child)->try_wait()->signal != SIGKILL) std::_Exit(12);
            auto late = start_child(helper({"sleep"}));
            if (late || late.error() != "the program is shutting down") std::_Exit(13);
            if (!shutting_down()) std::_Exit(14);
            waiter.join();
        },
        ::testing::ExitedWithCode(20), "");
}

TEST(ProcessTest, ProcessIdsFromOutsideAreChecked) {
    EXPECT_FALSE(is_valid_pid(0));
    EXPECT_TRUE(is_valid_pid(1));
    // One past the 32-bit range; cut down to 32 bits it would turn into 0.
    EXPECT_FALSE(is_valid_pid(std::uint64_t{1} << 32));
    // To the system's kill, 0 means the caller's whole process group, and 0xFFFFFFFF becomes -1 as
    // a pid_t, meaning every process it may signal. Both must be refused before that call.
    EXPECT_FALSE(kill_pid(0));
    EXPECT_FALSE(kill_pid(0xFFFFFFFFu));
    EXPECT_EQ(executable_of(static_cast<std::uint32_t>(::getpid())), fs::read_symlink("/proc/self/exe"));
    EXPECT_FALSE(executable_of(0));
}

}  // namespace
}  // namespace app_lib::process
