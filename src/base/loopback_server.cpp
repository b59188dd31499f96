#include "base/loopback_server.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/errno_text.h"
#include "base/log.h"
#include "base/mutex.h"

namespace app_lib::loopback {

using Steady = std::chrono::steady_clock;

// Connection and Workers are not in the anonymous namespace, as Server::Loop holds them: GCC warns
// of that in a unity build (-Wsubobject-linkage).
struct Connection {
    std::uint64_t id = 0;
    UniqueFd fd;
    Steady::time_point request_deadline;
    Steady::time_point deadline;    // the request's, or the head's while it is not whole
    Steady::time_point progressed;  // connected, or its latest bytes read
    std::string in;
    bool head_whole = false;
    std::string out;  // the answer, once there is one
    std::size_t sent = 0;
    bool last = false;     // its answer ends serving
    bool waiting = false;  // for its deferred answer
    // Neither reading nor answered yet: it may give its place to a new one.
    bool stalls() const { return out.empty() && !waiting; }
};

// The workers that make deferred answers, and the answers made, which `done` announces to the loop.
class Workers {
public:
    // Starts `count` threads; the error is the system's reason when one cannot start.
    Status start(std::size_t count) EXCLUDES(mutex_) {
        try {
            for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error& e) {
            end();
            return fail(e.code().message());
        }
        return {};
    }
    // Lets the threads finish the answers they are making and joins them; the rest are dropped.
    void end() EXCLUDES(mutex_) {
        {
            const MutexLock lock(mutex_);
            ending_ = true;
            queue_.clear();
        }
        changed_.notify_all();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
        const MutexLock lock(mutex_);
        ending_ = false;
        made_.clear();
    }
    void defer(std::uint64_t id, Deferred make) EXCLUDES(mutex_) {
        {
            const MutexLock lock(mutex_);
            queue_.emplace_back(id, std::move(make));
        }
        changed_.notify_one();
    }
    std::vector<std::pair<std::uint64_t, Reply>> take_made() EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        return std::exchange(made_, {});
    }

    UniqueFd done;  // eventfd: an answer was made

private:
    void work() EXCLUDES(mutex_) {
        for (;;) {
            std::pair<std::uint64_t, Deferred> next;
            {
                MutexLock lock(mutex_);
                mutex_.wait(changed_, [this]() REQUIRES(mutex_) { return ending_ || !queue_.empty(); });
                if (ending_) return;
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            Reply reply = make(next.second);
            {
                const MutexLock lock(mutex_);
                made_.emplace_back(next.first, std::move(reply));
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(done.get(), &one, sizeof one);
        }
    }
    // An empty reply, which closes the connection, for an answer that failed.
    static Reply make(const Deferred& deferred) {
        try {
            return deferred();
        } catch (const std::exception&) {
            return {};
        }
    }

    Mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::uint64_t, Deferred>> queue_ GUARDED_BY(mutex_);
    std::vector<std::pair<std::uint64_t, Reply>> made_ GUARDED_BY(mutex_);
    bool ending_ GUARDED_BY(mutex_) = false;
    std::vector<std::thread> threads_;  // started and joined by the loop's thread
};

namespace {

// How long the listener rests, at most, when no connection can give up its place.
constexpr std::chrono::milliseconds accept_pause{500};

}  // namespace

struct Server::Loop {
    ServerLimits limits;
    Handler handler;
    UniqueFd listener;
    UniqueFd wake;                       // eventfd: stop
    std::deque<Connection> connections;  // oldest first
    std::uint64_t next_id = 0;
    Workers workers;
    // With no room for a connection, the listener is not polled until one closes or this time comes.
    std::optional<Steady::time_point> accepting_again;
    // Logged once, until a connection is taken without making room for it.
    bool short_of_descriptors = false;
    bool ending = false;  // a last answer is on its way: nothing else is served

    // Polls and serves until stopped, a last answer sent or a failed poll.
    Status serve_until_done(int stop_fd);
    // Once a last answer is on its way, closes the other connections. True once it has gone.
    bool ended();
    // Closes the connections past their deadline, the unanswered ones with the late reply.
    void close_late(Steady::time_point now);
    // Takes the waiting connections, at most a limit's worth at a time. At the limit, or out of
    // descriptors, a new one takes the place of the most stalled one; with none, the listener rests.
    void accept_some();
    // Closes the unanswered connection that has gone longest without sending, past its grace, after
    // a last look at whether it has sent since. False when there is none.
    bool make_room(Steady::time_point now);
    // Stops polling the listener until the first grace ends (or accept_pause).
    void rest_listener(Steady::time_point now);
    // Notes whether the bytes read from `before` on end the head, and starts the head's time at
    // the first bytes.
    void track_head(Connection& c, std::size_t before, Steady::time_point now) const;
    // Whether a connection waits to be taken.
    bool connection_waiting() const;
    // False once the connection is done with: answered, failed or closed by the client.
    bool serve(Connection& c, short events);
    // Sets the connection's answer, or hands the making of it to a worker.
    void answer(Connection& c, Answer made);
    void set_reply(Connection& c, Reply reply);
    // Gives the waiting connections the answers the workers made.
    void take_made();
    void closed_some() { accepting_again.reset(); }
};

Result<Server> Server::create(UniqueFd listener, ServerLimits limits, Handler handler) {
    auto loop = std::make_unique<Loop>();
    loop->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!loop->wake) return fail(system_reason(errno));
    loop->workers.done.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!loop->workers.done) return fail(system_reason(errno));
    loop->limits = std::move(limits);
    loop->handler = std::move(handler);
    loop->listener = std::move(listener);
    return Server(std::move(loop));
}

Server::Server(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

Status Server::run(int stop_fd) {
    if (Status started = loop_->workers.start(loop_->limits.workers); !started) return started;
    Status served = loop_->serve_until_done(stop_fd);
    loop_->workers.end();
    loop_->connections.clear();
    loop_->listener.reset();
    return served;
}

void Server::stop() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(loop_->wake.get(), &one, sizeof one);
}

bool Server::Loop::ended() {
    if (!ending) return false;
    std::erase_if(connections, [](const Connection& c) { return !c.last; });
    return connections.empty();
}

void Server::Loop::close_late(Steady::time_point now) {
    const std::size_t before = connections.size();
    std::erase_if(connections, [&](Connection& c) {
        if (now < c.deadline) return false;
        if (c.out.empty()) {
            [[maybe_unused]] const auto n =
                ::send(c.fd.get(), limits.late_reply.data(), limits.late_reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return true;
    });
    if (connections.size() < before) closed_some();
    if (accepting_again && now >= *accepting_again) accepting_again.reset();
}

void Server::Loop::accept_some() {
    bool made_room_for_one = false;  // the last accept failed for want of descriptors
    for (std::size_t taken = 0; taken < limits.connections && !ending; ++taken) {
        const auto now = Steady::now();
        if (connections.size() >= limits.connections) {
            if (!connection_waiting()) return;
            if (!make_room(now)) return rest_listener(now);
        }
        UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            const int error = errno;
            if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) return;
            if (!short_of_descriptors) log::warn(limits.log_target, "Out of descriptors: {}", system_reason(error));
            short_of_descriptors = true;
            made_room_for_one = make_room(now);
            if (made_room_for_one) continue;
            return rest_listener(now);
        }
        short_of_descriptors = short_of_descriptors && made_room_for_one;
        made_room_for_one = false;
        const auto deadline = limits.request_time ? now + *limits.request_time : Steady::time_point::max();
        connections.push_back({++next_id, std::move(fd), deadline, deadline, now, {}, false, {}, 0, false, false});
    }
}

bool Server::Loop::make_room(Steady::time_point now) {
    for (;;) {
        auto stalled = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            if (!it->stalls() || now - it->progressed < limits.idle_grace) continue;
            if (stalled == connections.end() || it->progressed < stalled->progressed) stalled = it;
        }
        if (stalled == connections.end()) return false;
        // Bytes read now move it past `now`, out of the choice.
        const std::size_t had = stalled->in.size();
        if (serve(*stalled, POLLIN) && (stalled->in.size() > had || !stalled->stalls())) continue;
        connections.erase(stalled);
        return true;
    }
}

void Server::Loop::rest_listener(Steady::time_point now) {
    auto until = now + accept_pause;
    for (const auto& c : connections) {
        if (c.stalls()) until = std::min(until, std::max(now, c.progressed + limits.idle_grace));
    }
    // The listener stays readable: polling it before then would only spin.
    accepting_again = until;
}

void Server::Loop::track_head(Connection& c, std::size_t before, Steady::time_point now) const {
    if (c.head_whole) return;
    constexpr std::string_view head_end = "\r\n\r\n";
    c.head_whole = c.in.find(head_end, before - std::min(before, head_end.size() - 1)) != std::string::npos;
    if (c.head_whole) {
        c.deadline = c.request_deadline;
    } else if (before == 0 && limits.head_time) {
        c.deadline = std::min(c.deadline, now + *limits.head_time);
    }
}

bool Server::Loop::connection_waiting() const {
    pollfd p{listener.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool Server::Loop::serve(Connection& c, short events) {
    if (c.waiting) return (events & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    if (c.out.empty() && (events & POLLIN)) {
        // Never more than the limit: what lies beyond is left unread.
        char buffer[8192];
        const ssize_t n = ::recv(c.fd.get(), buffer, std::min(sizeof buffer, limits.request_bytes - c.in.size()), 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        const std::size_t before = c.in.size();
        c.in.append(buffer, static_cast<std::size_t>(n));
        c.progressed = Steady::now();
        track_head(c, before, c.progressed);
        std::optional<Answer> made = handler(c.in);
        if (!made) return c.in.size() < limits.request_bytes;
        answer(c, std::move(*made));
        if (c.waiting) return true;
        if (c.out.empty()) return false;
    } else if ((events & (POLLERR | POLLHUP)) && c.out.empty()) {
        return false;
    }
    if (c.out.empty()) return true;
    const ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.sent += static_cast<std::size_t>(n);
    return c.sent < c.out.size();
}

void Server::Loop::answer(Connection& c, Answer made) {
    if (auto* reply = std::get_if<Reply>(&made)) return set_reply(c, std::move(*reply));
    c.waiting = true;
    workers.defer(c.id, std::move(std::get<Deferred>(made)));
}

void Server::Loop::set_reply(Connection& c, Reply reply) {
    c.out = std::move(reply.bytes);
    c.last = reply.last;
    ending = ending || c.last;
}

void Server::Loop::take_made() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(workers.done.get(), &count, sizeof count);
    for (auto& made : workers.take_made()) {
        // The connection may have closed or timed out meanwhile.
        const auto it = std::find_if(connections.begin(), connections.end(),
                                     [&](const Connection& c) { return c.id == made.first && c.waiting; });
        if (it == connections.end()) continue;
        it->waiting = false;
        set_reply(*it, std::move(made.second));
        if (it->out.empty()) {
            connections.erase(it);
            closed_some();
        }
    }
}

Status Server::Loop::serve_until_done(int stop_fd) {
    for (;;) {
        if (ended()) return {};
        const auto now = Steady::now();
        close_late(now);
        const bool accepting = !accepting_again && !ending;
        std::vector<pollfd> fds{{wake.get(), POLLIN, 0},
                                {stop_fd, POLLIN, 0},
                                {accepting ? listener.get() : -1, POLLIN, 0},
                                {workers.done.get(), POLLIN, 0}};
        auto next = accepting_again.value_or(Steady::time_point::max());
        for (const auto& c : connections) {
            const short events = c.waiting ? short{0} : c.out.empty() ? short{POLLIN} : short{POLLOUT};
            fds.push_back({c.fd.get(), events, 0});
            next = std::min(next, c.deadline);
        }
        const int timeout = next == Steady::time_point::max()
                                ? -1
                                : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                       std::max(next - now, Steady::duration::zero()))
                                                       .count());
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return fail(system_reason(errno));
        }
        if (fds[0].revents || fds[1].revents) return {};
        if (fds[2].revents & (POLLERR | POLLNVAL)) return fail("The listener failed.");
        // Connections are served before new ones are taken and answers made are taken, so
        // fds[first + i] is connections[i].
        constexpr std::size_t first = 4;
        std::deque<Connection> open;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            // After a last answer, the connections behind it close unserved.
            if (ending && !connections[i].last) break;
            const short events = fds[first + i].revents;
            // The others close as `connections` is replaced.
            if (events == 0 || serve(connections[i], events)) open.push_back(std::move(connections[i]));
        }
        if (open.size() < connections.size()) closed_some();
        connections = std::move(open);
        if (fds[3].revents & POLLIN) take_made();
        if (fds[2].revents & POLLIN) accept_some();
    }
}

}  // namespace app_lib::loopback
