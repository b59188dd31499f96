// Child processes: started without a shell, in their own process group, always reaped, and ended
// with the program.
//
// Every child:
//   - is started by exec of a program path with an argument list (no shell, no PATH search);
//   - gets standard input from /dev/null and no descriptor of ours but 0, 1 and 2;
//   - leads its own process group, and every kill goes to the whole group;
//   - gets SIGKILL when this program dies (PR_SET_PDEATHSIG, armed from one long-lived spawner
//     thread, so the exit of the thread that asked for the spawn does not end the child);
//   - is recorded in a registry of live children until it has been reaped; end_all_children()
//     kills and reaps everything still recorded, and refuses later spawns;
//   - is watched from its start: one watcher thread, blocked on the children's pidfds, reaps each
//     the moment it exits (no zombie stays, whether anyone waits or not) and runs its exit notice.
// Dropping a Child kills its group and reaps it: no child outlives its handle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"

namespace app_lib::process {

// Where the child's standard output or standard error goes.
struct Output {
    enum class Kind { Null, AppendToFile, Capture };
    Kind kind = Kind::Null;
    std::filesystem::path file;  // for AppendToFile; created (0600) when missing

    static Output null() { return {}; }
    static Output append_to(std::filesystem::path path) { return {Kind::AppendToFile, std::move(path)}; }
    // Only for run(): the stream is collected in memory.
    static Output capture() { return {Kind::Capture, {}}; }
};

struct SpawnOptions {
    std::filesystem::path program;  // run as given: absolute or relative to the working directory
    std::vector<std::string> args;  // without the program name
    // Added to (or replacing in) this program's environment.
    std::vector<std::pair<std::string, std::string>> extra_env;
    std::optional<std::filesystem::path> working_dir;  // none: this program's own
    Output stdout_to = Output::null();
    Output stderr_to = Output::null();
};

struct ExitStatus {
    std::optional<int> code;    // set when the child exited
    std::optional<int> signal;  // set when a signal ended it
    bool success() const { return code == 0; }
};

// "exited with status 1", "was killed by signal 9 (SIGKILL)"; "ended" when the status is unknown.
std::string describe(const ExitStatus& status);

class ChildFactory;
class Registry;
class ExitWatcher;

// A live child process. Thread-safe: one thread may wait() while another calls kill_and_wait().
class Child {
public:
    ~Child();  // kill_and_wait() unless already reaped
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The process id until the child has been reaped.
    std::optional<std::uint32_t> id() const EXCLUDES(mutex_);
    // The exit status once the child has ended (it is reaped then); none while it runs.
    std::optional<ExitStatus> try_wait() EXCLUDES(mutex_);
    // Blocks until the child has ended and been reaped.
    ExitStatus wait() EXCLUDES(mutex_);
    // The exit status when the child ends within `limit`; none while it still runs then.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit) EXCLUDES(mutex_);
    // SIGKILL to the child's process group, then wait(). Harmless when it has already ended.
    ExitStatus kill_and_wait() EXCLUDES(mutex_);

    // `notice` runs once the child has ended, on the watcher thread right after the reap (try_wait()
    // then has the status), or at once on this thread when it has ended already. It must return
    // quickly and wait for nothing (hand the work to a task), and must not drop this Child. The
    // handle's destructor cancels it, waiting for a run under way: dropping a child ends it unnoticed.
    void on_exit(std::function<void()> notice) EXCLUDES(mutex_);

private:
    friend class ChildFactory;
    friend class ExitWatcher;
    friend class Registry;  // its lock goes before a child's
    explicit Child(int pid) : pid_(pid) {}
    // Reaps the ended child, wakes the waiters and runs the notice: the watcher's step (and the
    // spawn's, for a child it cannot watch).
    void reap_exited() EXCLUDES(mutex_);

    mutable Mutex mutex_;
    std::condition_variable ended_;  // the status is set, or a notice has finished
    int pid_ GUARDED_BY(mutex_);     // 0 once reaped
    std::optional<ExitStatus> status_ GUARDED_BY(mutex_);
    std::function<void()> notice_ GUARDED_BY(mutex_);
    bool noticing_ GUARDED_BY(mutex_) = false;  // the watcher is running the notice
};

// Starts a child. The error is the system's reason, e.g. "No such file or directory"; after
// end_all_children() it is "the program is shutting down". Capture outputs are refused here.
Result<std::unique_ptr<Child>> start_child(const SpawnOptions& options);

struct Completed {
    ExitStatus status;
    std::string out;  // captured standard output (empty unless Output::capture())
    std::string err;  // captured standard error
};

// Why run() failed: the child was still running at the limit, or it could not be started or
// watched.
enum class RunError { TimedOut, Failed };
using RunFailure = Failure<RunError>;  // its text: "timed out", or the system's reason

// Runs a child to its end, collecting the captured streams. With a limit, a child still running
// (or with a stream still open) at the limit is killed and reaped, and the run fails TimedOut.
tl::expected<Completed, RunFailure> run(const SpawnOptions& options,
                                        std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Kills and reaps every live child and refuses spawns from then on. For the program's exit.
void end_all_children();
// True once end_all_children() has begun.
bool shutting_down();
// Waits for `duration`, returning early with true when end_all_children() begins meanwhile.
bool wait_unless_shutdown(std::chrono::milliseconds duration);

// The first executable regular file named `program` in the directories of PATH (as exec would
// find it; "/usr/local/bin:/usr/bin:/bin" when PATH is unset, "." for an empty entry).
std::optional<std::filesystem::path> find_on_path(std::string_view program);

}  // namespace app_lib::process
