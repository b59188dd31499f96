/*
 * Starts child processes, captures their output, and sees that they are killed and reaped. Both
 * start_child and run go through ChildFactory::start, which prepares everything in the calling
 * thread, has the Registry's spawner thread fork, and hands a pidfd to the ExitWatcher. The
 * watcher's thread then calls Child::reap_exited, and the waiting methods of Child sleep until
 * that sets the status. The set of live children and the shutdown flag share the registry's lock,
 * which is held from before the fork until registration, so no child can slip past
 * end_all_children.
 */
#include "base/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "base/unique_fd.h"

namespace app_lib::process {
namespace {

namespace fs = std::filesystem;

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
    int fds[2];
    // The read end comes first, the write end second. O_CLOEXEC is set on creation, leaving no
    // moment in which a fork on another thread could pass the pipe on to its program.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_reason(errno));
    return std::pair<UniqueFd, UniqueFd>(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

// At most one field is set; both stay empty when the raw status is neither an exit nor a signal
// death.
ExitStatus decode_status(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
    return status;
}

}  // namespace

// The live children and the spawner thread. Children are spawned from this one thread, which
// lives as long as the program, because PR_SET_PDEATHSIG fires when the forking thread ends.
class Registry {
public:
    static Registry& instance() {
        static Registry registry;
        return registry;
    }

    ~Registry() {
        {
            MutexLock lock(jobs_mutex_);
            // Set under the lock, so that the spawner cannot miss it between testing its condition
            // and going to sleep.
            stop_ = true;
        }
        jobs_changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Runs `job` on the spawner thread and waits for it.
    void on_spawner_thread(const std::function<void()>& job) EXCLUDES(jobs_mutex_) {
        // The queued job refers to these locals, which is sound only because this function does
        // not return before `done` is set.
        Mutex done_mutex;
        std::condition_variable done_changed;
        bool done = false;
        {
            MutexLock lock(jobs_mutex_);
            // Started on first use; the lock keeps two first callers from creating two threads.
            if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
            jobs_.emplace_back([&] {
                job();
                MutexLock done_lock(done_mutex);
                done = true;
                // Notified with the lock held: the waiter cannot see `done`, return and destroy
                // done_changed before this call is over.
                done_changed.notify_all();
            });
        }
        jobs_changed_.notify_all();
        MutexLock done_lock(done_mutex);
        done_mutex.wait(done_changed, [&]() REQUIRES(done_mutex) { return done; });
    }

    // Held across fork and registration, and while the program's exit ends the children: a
    // child's and the watcher's locks are taken under it.
    Mutex mutex ACQUIRED_BEFORE(Child::mutex_){Mutex::Hold::AcrossWaits};
    // Not owners. A child takes itself out in its destructor before it goes away.
    std::set<Child*> live GUARDED_BY(mutex);
    bool shutting GUARDED_BY(mutex) = false;
    std::condition_variable shutdown_began;

private:
    Registry() = default;

    void serve() EXCLUDES(jobs_mutex_) {
        MutexLock lock(jobs_mutex_);
        for (;;) {
            jobs_mutex_.wait(jobs_changed_, [this]() REQUIRES(jobs_mutex_) { return stop_ || !jobs_.empty(); });
            // Reached with an empty queue only when stopping, so jobs queued before the stop still
            // run and their callers are released.
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // The job runs unlocked, so that other threads can queue theirs in the meantime.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    Mutex jobs_mutex_;
    std::condition_variable jobs_changed_;
    std::deque<std::function<void()>> jobs_ GUARDED_BY(jobs_mutex_);
    bool stop_ GUARDED_BY(jobs_mutex_) = false;
    std::thread thread_;
};

// Everything the child needs, prepared before fork: after it only async-signal-safe calls run.
// Not in the anonymous namespace, as ChildFactory::start holds one: GCC warns of that in a unity
// build (-Wsubobject-linkage).
struct Prepared {
    std::string program;
    std::vector<std::string> arg_storage;
    // Points into arg_storage, as envp does into env_storage. Moving a Prepared keeps the vectors'
    // buffers and thus the pointers; adding a string afterwards could break them.
    std::vector<char*> argv;
    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    std::string working_dir;
    UniqueFd stdin_fd, stdout_fd, stderr_fd;  // the child's ends
    UniqueFd stdout_read, stderr_read;        // our ends of capture pipes
};

namespace {

std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // An entry without "=" counts as a name in full. With LANG=C inherited and LANG=de in
        // `extra`, only LANG=de reaches the child.
        const auto name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
        if (!replaced) env.emplace_back(text);
    }
    for (const auto& [name, value] : extra) env.push_back(fmt::format("{}={}", name, value));
    return env;
}

Status open_output(const Output& output, UniqueFd& child_end, UniqueFd& our_end) {
    switch (output.kind) {
        case Output::Kind::Null: child_end = UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)); break;
        case Output::Kind::AppendToFile:
            // The mode applies only when the file is created. O_APPEND puts each write at the
            // current end, also when several processes share the file.
            child_end = UniqueFd(::open(output.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
            break;
        case Output::Kind::Capture: {
            auto pipe = make_pipe();
            if (!pipe) return fail(pipe.error());
            our_end = std::move(pipe->first);
            child_end = std::move(pipe->second);
            break;
        }
    }
    // Capture has already returned its own error, so errno here comes from one of the open calls
    // above.
    if (!child_end) return fail(system_reason(errno));
    return {};
}

Result<Prepared> prepare(const SpawnOptions& options) {
    Prepared p;
    p.program = options.program.string();
    p.arg_storage.push_back(p.program);
    p.arg_storage.insert(p.arg_storage.end(), options.args.begin(), options.args.end());
    // Pointers are taken only now that arg_storage has its final size, since growth would move the
    // strings.
    for (auto& arg : p.arg_storage) p.argv.push_back(arg.data());
    p.argv.push_back(nullptr);
    p.env_storage = merged_environment(options.extra_env);
    for (auto& entry : p.env_storage) p.envp.push_back(entry.data());
    p.envp.push_back(nullptr);
    if (options.working_dir) p.working_dir = options.working_dir->string();

    // The child reads end of file at once instead of sharing our standard input.
    p.stdin_fd = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!p.stdin_fd) return fail(system_reason(errno));
    if (auto s = open_output(options.stdout_to, p.stdout_fd, p.stdout_read); !s) return fail(s.error());
    if (auto s = open_output(options.stderr_to, p.stderr_fd, p.stderr_read); !s) return fail(s.error());
    return p;
}

// Every descriptor from 3 up is marked close-on-exec, so only 0, 1, 2 and nothing else reach the
// new program. The error pipe (already close-on-exec) stays usable until exec.
void close_other_descriptors_on_exec() {
    if (::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Fallback for when close_range fails, as on a kernel without it. A soft limit of 1024 marks 3
    // to 1023; a higher or unlimited one stops at 65535. Numbers that are not open just make fcntl
    // fail.
    rlimit limit{};
    int max_fd = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        max_fd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
    }
    for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Runs in the forked child and ends in execve or _exit. A failing step sends its errno through
// `error_fd`, where exec_error reads it in the parent.
[[noreturn]] void exec_child(const Prepared& p, int error_fd, pid_t parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal is sent only for a parent that ends after prctl. Comparing the ids covers
    // one that ended between fork and that call.
    if (::getppid() != parent) ::_exit(127);  // the parent is already gone

    sigset_t none;
    // The signal mask and ignored signals survive execve, so the new program would otherwise
    // inherit ours.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // The call fails for SIGKILL and SIGSTOP, which cannot be changed and need no reset.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);

    // A copy made by dup2 does not carry the close-on-exec flag, which is what lets it outlive
    // execve.
    if (::dup2(p.stdin_fd.get(), 0) < 0 || ::dup2(p.stdout_fd.get(), 1) < 0 || ::dup2(p.stderr_fd.get(), 2) < 0) {
        // Saved first, as write may itself change errno.
        const int err = errno;
        (void)!::write(error_fd, &err, sizeof err);
        ::_exit(127);
    }
    close_other_descriptors_on_exec();
    // Comes before execve, so a relative program path is resolved against working_dir.
    if (!p.working_dir.empty() && ::chdir(p.working_dir.c_str()) != 0) {
        const int err = errno;
        (void)!::write(error_fd, &err, sizeof err);
        ::_exit(127);
    }
    ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
    // Reached only when execve fails, as on success it does not return.
    const int err = errno;
    (void)!::write(error_fd, &err, sizeof err);
    ::_exit(127);
}

// The child's errno when exec failed, 0 when exec succeeded.
int exec_error(int read_fd) {
    int err = 0;
    for (;;) {
        // Blocks until the child writes an errno or its write end closes. A successful exec closes
        // it through close-on-exec, so the read gives 0 bytes. The parent must have closed its own
        // write end before this, or the end never comes.
        const ssize_t n = ::read(read_fd, &err, sizeof err);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(sizeof err) ? err : 0;
    }
}

UniqueFd open_pidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

}  // namespace

// Reaps every child the moment it exits: one thread blocks on the children's pidfds (and a wake-up
// descriptor for its own end), so it runs only when a child ends.
class ExitWatcher {
public:
    static ExitWatcher& instance() {
        static ExitWatcher watcher;
        return watcher;
    }

    ~ExitWatcher() {
        // The thread starts with the first watched child; without one there is nothing to wake.
        if (!thread_.joinable()) return;
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }

    // From now on `child` is reaped when its pidfd `exit_fd` reports the exit.
    Status watch(Child& child, UniqueFd exit_fd) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        if (Status started = start_locked(); !started) return started;
        // Keys are not reused, so a late event cannot be taken for a newer child. The first child
        // gets 1, as 0 is the wake-up descriptor's.
        const std::uint64_t key = next_key_++;
        // The lock spans this and the emplace below: if the child has already ended, reap() waits
        // for the lock and then finds the entry.
        if (Status added = add_locked(exit_fd.get(), key); !added) return added;
        watched_.emplace(key, Watched{&child, std::move(exit_fd)});
        return {};
    }

private:
    static constexpr std::uint64_t wake_key = 0;

    struct Watched {
        Child* child;
        UniqueFd exit_fd;
    };

    ExitWatcher() = default;

    Status add_locked(int fd, std::uint64_t key) REQUIRES(mutex_) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = key;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) return fail(system_reason(errno));
        return {};
    }

    Status start_locked() REQUIRES(mutex_) {
        // A failure further down leaves the thread unstarted, so the next watch() tries again with
        // new descriptors.
        if (thread_.joinable()) return {};
        epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
        wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
        if (!epoll_ || !wake_) return fail(system_reason(errno));
        if (Status added = add_locked(wake_.get(), wake_key); !added) return added;
        try {
            thread_ = std::thread([this] { serve(); });
        } catch (const std::system_error& e) {
            return fail(system_reason(e.code().value()));
        }
        return {};
    }

    void serve() {
        std::array<epoll_event, 8> events{};
        for (;;) {
            // epoll_ and wake_ are read without the lock, which works because start_locked sets
            // them before the thread exists and leaves them alone afterwards.
            const int ready = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return;
            for (int i = 0; i < ready; ++i) {
                if (events[i].data.u64 == wake_key) return;
                reap(events[i].data.u64);
            }
        }
    }

    void reap(std::uint64_t key) EXCLUDES(mutex_) {
        Child* child = nullptr;
        {
            MutexLock lock(mutex_);
            const auto found = watched_.find(key);
            // The child of a missing key has already been reaped, so a repeated event for it is
            // dropped.
            if (found == watched_.end()) return;
            child = found->second.child;
            watched_.erase(found);  // closing the pidfd takes it out of the epoll set
        }
        // Called without mutex_, because it may run the child's exit notice, and a notice that
        // starts another child comes back to watch().
        child->reap_exited();  // the child lives until its status is set
    }

    Mutex mutex_ ACQUIRED_AFTER(Registry::mutex);  // guards watched_, next_key_ and the start
    std::map<std::uint64_t, Watched> watched_ GUARDED_BY(mutex_);
    std::uint64_t next_key_ GUARDED_BY(mutex_) = wake_key + 1;
    UniqueFd epoll_, wake_;
    std::thread thread_;
};

struct Spawned {
    std::unique_ptr<Child> child;
    // Empty unless the output is captured.
    UniqueFd stdout_read, stderr_read;
    UniqueFd exit_fd;  // a pidfd of the child, readable once it has ended
};

class ChildFactory {
public:
    static Result<Spawned> start(const SpawnOptions& options) {
        auto prepared = prepare(options);
        if (!prepared) return fail(prepared.error());
        auto error_pipe = make_pipe();
        if (!error_pipe) return fail(error_pipe.error());

        // The result that stands if the job returns early because of the shutdown.
        Result<Spawned> result = fail("the program is shutting down");
        std::unique_ptr<Child> unwatched;  // dropped once the registry's lock is released
        Registry& registry = Registry::instance();
        registry.on_spawner_thread([&] {
            // Covers everything from the check of `shutting` to the insertion into `live`.
            // end_all_children thus either finds the new child in the set or has already stopped
            // it from being forked.
            MutexLock lock(registry.mutex);
            if (registry.shutting) return;
            // Taken before the fork, so that the child can compare it with its getppid().
            const pid_t parent = ::getpid();
            const pid_t pid = ::fork();
            if (pid < 0) {
                result = fail(system_reason(errno));
                return;
            }
            if (pid == 0) exec_child(*prepared, error_pipe->second.get(), parent);
            ::setpgid(pid, pid);  // also here, so the group exists whichever side runs first
            // Must precede exec_error: with our own write end open, its read would not end after a
            // successful exec.
            error_pipe->second.reset();
            if (const int err = exec_error(error_pipe->first.get()); err != 0) {
                int raw = 0;
                // No Child exists yet and the watcher does not know the process, so it is reaped
                // directly.
                while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {}
                result = fail(system_reason(err));
                return;
            }
            std::unique_ptr<Child> child(new Child(pid));
            auto watched = watch(*child, pid);
            if (!watched) {
                result = fail(fmt::format("the child cannot be watched: {}", watched.error()));
                // ~Child locks registry.mutex itself, so dropping the child here, under that lock,
                // would deadlock.
                unwatched = std::move(child);
                return;
            }
            registry.live.insert(child.get());
            result = Spawned{std::move(child), std::move(prepared->stdout_read), std::move(prepared->stderr_read),
                             std::move(*watched)};
        });
        // `prepared` ends with this function and takes our copies of the child's ends with it.
        // While one stayed open, run() would see no end on a capture pipe.
        return result;
    }

private:
    // Hands the new child to the watcher; gives a second pidfd for run(). A child that cannot be
    // watched is killed and reaped here.
    static Result<UniqueFd> watch(Child& child, pid_t pid) {
        UniqueFd exit_fd = open_pidfd(pid);
        // The watcher keeps the first descriptor and the caller polls this one, so each has its
        // own to close. The 3 keeps the copy clear of the standard streams.
        UniqueFd for_caller(exit_fd ? ::fcntl(exit_fd.get(), F_DUPFD_CLOEXEC, 3) : -1);
        Status watched =
            for_caller ? ExitWatcher::instance().watch(child, std::move(exit_fd)) : Status(fail(system_reason(errno)));
        if (watched) return for_caller;
        // The group first, so that descendants in it go too; the process alone if the group cannot
        // be signalled.
        if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
        // Also sets the status, without which ~Child would wait for a watcher that does not have
        // this child.
        child.reap_exited();
        return fail(watched.error());
    }
};

// Code 1 gives "exited with status 1", signal 9 "was killed by signal 9 (SIGKILL)". With neither,
// the status was lost because something else reaped the child.
std::string describe(const ExitStatus& status) {
    if (status.code) return fmt::format("exited with status {}", *status.code);
    if (!status.signal) return "ended";
    // Null for a number without an abbreviation, such as a real-time signal.
    if (const char* name = ::sigabbrev_np(*status.signal)) {
        return fmt::format("was killed by signal {} (SIG{})", *status.signal, name);
    }
    return fmt::format("was killed by signal {}", *status.signal);
}

Child::~Child() {
    assert_no_lock_held("a child process let go while a lock is held: its end waits for it");
    {
        MutexLock lock(mutex_);
        // A notice not yet begun is dropped, and a running one is waited for, so none runs once
        // the destructor is past this block. A notice must therefore not destroy its own child, as
        // that would wait for itself.
        notice_ = nullptr;
        mutex_.wait(ended_, [this]() REQUIRES(mutex_) { return !noticing_; });
    }
    {
        Registry& registry = Registry::instance();
        MutexLock lock(registry.mutex);
        // Blocks while end_all_children goes through the set, so the pointers it uses stay valid.
        registry.live.erase(this);
    }
    kill_and_wait();
}

std::optional<std::uint32_t> Child::id() const {
    MutexLock lock(mutex_);
    // 0 means that the child has been reaped and its number may belong to another process.
    if (pid_ == 0) return std::nullopt;
    return static_cast<std::uint32_t>(pid_);
}

void Child::reap_exited() {
    std::function<void()> notice;
    {
        // Held across waitpid and the clearing of pid_, so kill_and_wait cannot act between the
        // two. From the watcher the child has already ended and waitpid returns promptly.
        MutexLock lock(mutex_);
        int raw = 0;
        pid_t reaped;
        while ((reaped = ::waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {}
        status_ = reaped == pid_ ? decode_status(raw) : ExitStatus{};  // reaped elsewhere: status unknown
        pid_ = 0;  // only now, so that a kill never reaches a recycled id
        notice = std::move(notice_);
        notice_ = nullptr;
        // Set together with the status, so that ~Child cannot miss a notice about to run.
        noticing_ = static_cast<bool>(notice);
        ended_.notify_all();
    }
    // Without a notice the object must not be touched from here on: a waiter that has seen the
    // status may already be destroying it.
    if (!notice) return;
    // Runs unlocked, so the notice may call id(), try_wait() or wait() on this child.
    notice();
    MutexLock lock(mutex_);
    noticing_ = false;
    ended_.notify_all();
}

std::optional<ExitStatus> Child::try_wait() {
    MutexLock lock(mutex_);
    return status_;
}

ExitStatus Child::wait() {
    MutexLock lock(mutex_);
    mutex_.wait(ended_, [this]() REQUIRES(mutex_) { return status_.has_value(); });
    return *status_;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds limit) {
    MutexLock lock(mutex_);
    // When the limit passes first, the result is empty and the child goes on running.
    mutex_.wait_for(ended_, limit, [this]() REQUIRES(mutex_) { return status_.has_value(); });
    return status_;
}

ExitStatus Child::kill_and_wait() {
    {
        MutexLock lock(mutex_);
        // The status check also protects us: after reaping pid_ is 0, and kill(-0) would signal
        // our own process group.
        if (!status_ && ::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
    }
    return wait();
}

void Child::on_exit(std::function<void()> notice) {
    {
        MutexLock lock(mutex_);
        // Checked under the lock that reap_exited holds, so a notice is either stored in time or
        // run below. Stored, it runs on the reaping thread; otherwise on the caller's. A second
        // call before the exit replaces the first notice.
        if (!status_) {
            notice_ = std::move(notice);
            return;
        }
    }
    notice();
}

Result<std::unique_ptr<Child>> start_child(const SpawnOptions& options) {
    // Nothing here would read the pipe, and a child that fills it would block.
    if (options.stdout_to.kind == Output::Kind::Capture || options.stderr_to.kind == Output::Kind::Capture) {
        return fail("captured output is only available through process::run");
    }
    auto spawned = ChildFactory::start(options);
    if (!spawned) return fail(spawned.error());
    return std::move(spawned->child);
}

namespace {

// Reads what is available from `fd` into `out`; false at the end of the stream.
bool drain(int fd, std::string& out) {
    std::array<char, 16384> buffer;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            out.append(buffer.data(), static_cast<std::size_t>(n));
            // One read for each poll: what is left makes the descriptor ready again, so a busy
            // stream cannot starve the other or the deadline.
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        // With nothing to read for now the stream stays open; end of file (0) and other errors
        // close it.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}  // namespace

tl::expected<Completed, RunFailure> run(const SpawnOptions& options, std::optional<std::chrono::milliseconds> limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    auto spawned = ChildFactory::start(options);
    if (!spawned) return tl::unexpected(RunFailure{RunError::Failed, spawned.error()});
    Child& child = *spawned->child;
    const int exit_fd = spawned->exit_fd.get();

    Completed done;
    std::array<UniqueFd*, 2> streams{&spawned->stdout_read, &spawned->stderr_read};
    std::array<std::string*, 2> sinks{&done.out, &done.err};
    for (UniqueFd* s : streams) {
        // Changes only our end. The write end has its own file status flags, so the child's writes
        // still block on a full pipe.
        if (*s) ::fcntl(s->get(), F_SETFL, O_NONBLOCK);
    }
    bool exited = false;
    for (;;) {
        const bool streams_open = std::any_of(streams.begin(), streams.end(), [](UniqueFd* s) { return bool(*s); });
        // Both conditions are needed: output may remain in a pipe after the exit, and a child may
        // close its streams and run on. A descendant that holds a pipe open keeps the loop going
        // until `limit`.
        if (!streams_open && exited) break;
        std::vector<pollfd> fds;
        // The stream index for each entry of `fds`, or -1 for the pidfd. With stdout closed and
        // stderr open it is {1, -1}.
        std::vector<int> which;
        for (int i = 0; i < 2; ++i) {
            if (*streams[i]) {
                fds.push_back({streams[i]->get(), POLLIN, 0});
                which.push_back(i);
            }
        }
        // Left out once seen, because the pidfd of an ended child stays readable and poll would
        // return at once each time.
        if (!exited) {
            fds.push_back({exit_fd, POLLIN, 0});
            which.push_back(-1);
        }
        int timeout_ms = -1;
        if (limit) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Whole milliseconds only: 0.4 ms left counts as 0 and times out. Output read so far
            // is dropped with `done`.
            if (left.count() <= 0) {
                child.kill_and_wait();
                return tl::unexpected(RunFailure{RunError::TimedOut, "timed out"});
            }
            // poll takes an int, so a longer limit is waited out in several rounds.
            timeout_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
        if (ready < 0 && errno != EINTR) {
            // Saved before kill_and_wait, whose calls may change errno.
            const int err = errno;
            child.kill_and_wait();
            return tl::unexpected(RunFailure{RunError::Failed, system_reason(err)});
        }
        // After EINTR `ready` is negative and the revents mean nothing, so the round is repeated.
        for (std::size_t k = 0; ready > 0 && k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            if (which[k] < 0) {
                exited = true;
            } else if (!drain(fds[k].fd, *sinks[which[k]])) {
                streams[which[k]]->reset();
            }
        }
    }
    // The pidfd may report the exit before the watcher has reaped the child, so this can still
    // block briefly.
    done.status = child.wait();
    return done;
}

void end_all_children() {
    Registry& registry = Registry::instance();
    MutexLock lock(registry.mutex);
    registry.shutting = true;
    registry.shutdown_began.notify_all();
    // The lock is kept throughout: ~Child has to wait to leave the set, so the pointers stay
    // valid, and no start can add a child. They are killed and waited for one by one.
    for (Child* child : registry.live) child->kill_and_wait();
}

bool shutting_down() {
    Registry& registry = Registry::instance();
    MutexLock lock(registry.mutex);
    return registry.shutting;
}

bool wait_unless_shutdown(std::chrono::milliseconds duration) {
    Registry& registry = Registry::instance();
    MutexLock lock(registry.mutex);
    // True as soon as the shutdown begins, or at once if it already has; false when the full
    // duration has passed. The lock is released during the wait.
    return registry.mutex.wait_for(registry.shutdown_began, duration,
                                   [&]() REQUIRES(registry.mutex) { return registry.shutting; });
}

std::optional<fs::path> find_on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        const fs::path dir(std::string(dirs.substr(0, colon)));
        // An empty entry means the current directory: "/usr/bin::/opt" tries /usr/bin, "." and
        // /opt. An absolute `program` replaces the directory, as operator/ does, and is checked as
        // it stands.
        const fs::path candidate = (dir.empty() ? fs::path(".") : dir) / program;
        std::error_code ec;
        // Directories usually pass X_OK as well, so the file type is checked first.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

}  // namespace app_lib::process
