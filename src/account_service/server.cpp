#include "account_service/server.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "account_service/routes.h"
#include "base/decimal.h"
#include "base/errno_text.h"
#include "base/http.h"
#include "base/log.h"
#include "base/loopback.h"
#include "base/unicode.h"
#include "base/unique_fd.h"

namespace app_lib::account_service {
namespace {

using Steady = std::chrono::steady_clock;

constexpr std::string_view log_target = "app_lib::account_service";

// What the bytes received so far make: not yet a request, a request, or one refused as it stands.
struct Reading {
    enum class Kind { Incomplete, Complete, Refused } kind = Kind::Incomplete;
    Request request;
    int status = 0;
    std::string reason;
    std::string host;  // of a complete request
};

Reading refused(int status, std::string reason) { return {Reading::Kind::Refused, {}, status, std::move(reason), {}}; }

// One HTTP/1.x request: its request line, headers and a body of exactly Content-Length bytes.
Reading read_request(std::string_view in, const Limits& limits) {
    const std::size_t head_end = in.find("\r\n\r\n");
    if (head_end == std::string_view::npos || head_end + 4 > limits.head_bytes) {
        if (in.size() > limits.head_bytes || head_end != std::string_view::npos) {
            return refused(431, "The request line and headers are too large.");
        }
        return {};
    }
    std::string_view head = in.substr(0, head_end);
    const std::string_view line = head.substr(0, head.find("\r\n"));
    const std::size_t first_space = line.find(' ');
    const std::size_t second_space = line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos ||
        !line.substr(second_space + 1).starts_with("HTTP/1.")) {
        return refused(400, "The request line is not HTTP/1.x.");
    }
    Reading reading;
    reading.request.method = line.substr(0, first_space);
    const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
    const std::size_t question = target.find('?');
    reading.request.path = target.substr(0, question);
    if (question != std::string_view::npos) reading.request.query = target.substr(question + 1);

    std::optional<std::size_t> length;
    std::optional<std::string_view> host;
    head.remove_prefix(std::min(head.size(), line.size() + 2));
    while (!head.empty()) {
        const std::string_view header = head.substr(0, head.find("\r\n"));
        head.remove_prefix(std::min(head.size(), header.size() + 2));
        const std::size_t colon = header.find(':');
        if (colon == std::string_view::npos) return refused(400, "A header has no name.");
        const std::string_view name = header.substr(0, colon);
        const std::string_view value = unicode::trim(header.substr(colon + 1));
        const auto is = [&](std::string_view known) { return unicode::equal_ignoring_ascii_case(name, known); };
        if (is("Transfer-Encoding")) return refused(411, "Send the body with a Content-Length.");
        if (is("Host")) {
            if (host) return refused(400, "The request has more than one Host header.");
            host = value;
        } else if (is("Content-Type")) {
            reading.request.content_type = value;
        } else if (is("Content-Length")) {
            const auto n = parse_decimal<std::size_t>(value);
            if (!n || (length && *length != *n)) return refused(400, "The Content-Length is not one number.");
            length = n;
        }
    }
    if (!host) return refused(400, "The request has no Host header.");
    reading.host = *host;
    const std::size_t body_bytes = length.value_or(0);
    if (body_bytes > limits.body_bytes) return refused(413, "The request body is too large.");
    const std::string_view body = in.substr(head_end + 4);
    if (body.size() < body_bytes) return {};
    reading.request.body = body.substr(0, body_bytes);
    reading.kind = Reading::Kind::Complete;
    return reading;
}

std::string response(const Answer& answer) {
    std::string out =
        fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n",
                    http::status_text(answer.status), answer.content_type, answer.body.size());
    if (!answer.location.empty()) out += fmt::format("Location: {}\r\n", answer.location);
    out += "Connection: close\r\n\r\n";
    out += answer.body;
    return out;
}

Answer plain(int status, const std::string& reason) { return {status, "text/plain; charset=utf-8", reason + "\n", ""}; }

struct Connection {
    UniqueFd fd;
    Steady::time_point accepted;
    Steady::time_point deadline;
    std::string in;
    std::string out;  // the answer, once there is one
    std::size_t sent = 0;
};

// How long the listener rests, at most, when no connection can give up its place.
constexpr std::chrono::milliseconds accept_pause{500};
// A new connection's time to send its first bytes before it counts as idle: a client sends its
// request right after connecting, but the bytes may come a moment after the connection is taken.
constexpr std::chrono::milliseconds idle_grace{20};

}  // namespace

struct Server::Loop {
    Service* service = nullptr;
    Limits limits;
    std::vector<std::string> hosts;  // the Host values answered
    UniqueFd listener;
    UniqueFd wake;                       // eventfd: stop
    std::deque<Connection> connections;  // oldest first
    // With no room for a connection, the listener is not polled until one closes or this time comes.
    std::optional<Steady::time_point> accepting_again;
    bool short_of_descriptors = false;  // logged once until a connection is taken again
    std::thread thread;
    std::mutex join_mutex;

    ~Loop() { close_all(); }

    void close_all() {
        connections.clear();
        listener.reset();
    }
    void run();
    // Closes the connections past their deadline, the idle ones with a 408 answer.
    void close_late(Steady::time_point now);
    // Takes the waiting connections, at most a limit's worth at a time. At the limit, or out of
    // descriptors, a new one takes the place of the longest idle one; with none, the listener rests.
    void accept_some();
    // Closes the longest idle connection: one that has sent nothing within its grace, after a last look
    // at whether it has. False when there is none.
    bool close_idle(Steady::time_point now);
    // Stops polling the listener until the first idle connection's grace ends (or accept_pause).
    void rest_listener(Steady::time_point now);
    // Whether a connection waits to be taken.
    bool connection_waiting() const;
    // False once the connection is done with: answered, failed or closed by the client.
    bool serve(Connection& c, short events);
    // The answer to a whole request: 421 unless it names one of `hosts`.
    void answer(Connection& c, const Reading& reading);
    void answer(Connection& c, const Answer& a) { c.out = response(a); }
    void closed_some() { accepting_again.reset(); }
};

void Server::Loop::close_late(Steady::time_point now) {
    const std::size_t before = connections.size();
    std::erase_if(connections, [&](Connection& c) {
        if (now < c.deadline) return false;
        if (c.out.empty()) {
            const std::string late = response(plain(408, "The request took too long."));
            [[maybe_unused]] const auto n = ::send(c.fd.get(), late.data(), late.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return true;
    });
    if (connections.size() < before) closed_some();
    if (accepting_again && now >= *accepting_again) accepting_again.reset();
}

void Server::Loop::accept_some() {
    for (std::size_t taken = 0; taken < limits.connections; ++taken) {
        const auto now = Steady::now();
        if (connections.size() >= limits.connections) {
            if (!connection_waiting()) return;
            if (!close_idle(now)) return rest_listener(now);
        }
        UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            const int error = errno;
            if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) return;
            if (close_idle(now)) continue;
            if (!short_of_descriptors) log::warn(log_target, "Out of descriptors: {}", system_reason(error));
            short_of_descriptors = true;
            return rest_listener(now);
        }
        short_of_descriptors = false;
        connections.push_back({std::move(fd), now, now + limits.request_time, {}, {}, 0});
    }
}

bool Server::Loop::close_idle(Steady::time_point now) {
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (!it->in.empty() || !it->out.empty() || now - it->accepted < idle_grace) continue;
        const bool open = serve(*it, POLLIN);
        if (open && !it->in.empty()) continue;
        connections.erase(it);
        return true;
    }
    return false;
}

void Server::Loop::rest_listener(Steady::time_point now) {
    auto until = now + accept_pause;
    for (const auto& c : connections) {
        if (c.in.empty() && c.out.empty()) until = std::min(until, std::max(now, c.accepted + idle_grace));
    }
    // The listener stays readable: polling it before then would only spin.
    accepting_again = until;
}

bool Server::Loop::connection_waiting() const {
    pollfd p{listener.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void Server::Loop::answer(Connection& c, const Reading& reading) {
    if (std::find(hosts.begin(), hosts.end(), unicode::ascii_lower(reading.host)) == hosts.end()) {
        answer(c, plain(421, fmt::format("This service answers for {} only.", hosts.front())));
        return;
    }
    try {
        answer(c, route(*service, reading.request));
    } catch (const std::exception& e) {
        log::error(log_target, "Request failed: {}", e.what());
        answer(c, plain(500, "The account service failed on this request."));
    }
}

bool Server::Loop::serve(Connection& c, short events) {
    if (c.out.empty() && (events & POLLIN)) {
        // Never more than a whole request at the limits: what lies beyond is refused unread.
        char buffer[4096];
        const std::size_t room =
            limits.head_bytes + limits.body_bytes + 1 - std::min(c.in.size(), limits.head_bytes + limits.body_bytes);
        const ssize_t n = ::recv(c.fd.get(), buffer, std::min(sizeof buffer, room), 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.in.append(buffer, static_cast<std::size_t>(n));
        Reading reading = read_request(c.in, limits);
        if (reading.kind == Reading::Kind::Incomplete) return true;
        if (reading.kind == Reading::Kind::Refused) {
            answer(c, plain(reading.status, reading.reason));
        } else {
            answer(c, reading);
        }
    } else if ((events & (POLLERR | POLLHUP)) && c.out.empty()) {
        return false;
    }
    if (c.out.empty()) return true;
    const ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.sent += static_cast<std::size_t>(n);
    return c.sent < c.out.size();
}

void Server::Loop::run() {
    pthread_setname_np(pthread_self(), "account-service");
    for (;;) {
        const auto now = Steady::now();
        close_late(now);
        const bool accepting = !accepting_again;
        std::vector<pollfd> fds{{wake.get(), POLLIN, 0}, {accepting ? listener.get() : -1, POLLIN, 0}};
        auto next = accepting_again.value_or(Steady::time_point::max());
        for (const auto& c : connections) {
            fds.push_back({c.fd.get(), static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
            next = std::min(next, c.deadline);
        }
        const int timeout = next == Steady::time_point::max()
                                ? -1
                                : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                       std::max(next - now, Steady::duration::zero()))
                                                       .count());
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            log::error(log_target, "Stopped serving: {}", system_reason(errno));
            return;
        }
        if (fds[0].revents) return;
        // Connections are served before new ones are taken, so fds[2 + i] is connections[i].
        std::deque<Connection> open;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            const short events = fds[2 + i].revents;
            // The others close as `connections` is replaced.
            if (events == 0 || serve(connections[i], events)) open.push_back(std::move(connections[i]));
        }
        if (open.size() < connections.size()) closed_some();
        connections = std::move(open);
        if (fds[1].revents & POLLIN) accept_some();
    }
}

namespace {

// 127.0.0.1:`port`, without SO_REUSEPORT so that a port in use is never shared. The kernel's whole
// queue of waiting connections, so that a flood of them does not drop a client's connect.
Result<UniqueFd> listen_on(std::uint16_t port) {
    auto socket = loopback::bind_socket({.port = port, .non_blocking = true, .reuse_address = true});
    if (!socket) return socket;
    if (::listen(socket->get(), SOMAXCONN) != 0) return fail(system_reason(errno));
    return socket;
}

}  // namespace

Result<std::unique_ptr<Server>> Server::start(const std::filesystem::path& data_dir, std::uint16_t port, Clock now,
                                              Limits limits, const std::vector<std::string>& hosts) {
    auto service = Service::open(data_dir, std::move(now));
    if (!service) return fail(service.error());
    auto loop = std::make_unique<Loop>();
    loop->service = service->get();
    loop->limits = limits;
    auto listener = listen_on(port);
    if (!listener) return fail(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, listener.error()));
    loop->listener = std::move(*listener);
    loop->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!loop->wake) return fail(fmt::format("cannot serve: {}", system_reason(errno)));
    const std::uint16_t bound = loopback::local_port(loop->listener.get()).value_or(0);
    loop->hosts = {fmt::format("127.0.0.1:{}", bound), fmt::format("localhost:{}", bound)};
    for (const auto& host : hosts) loop->hosts.push_back(unicode::ascii_lower(host));
    try {
        loop->thread = std::thread([raw = loop.get()] {
            raw->run();
            raw->close_all();
        });
    } catch (const std::system_error& e) {
        return fail(fmt::format("cannot serve: {}", e.code().message()));
    }
    return std::unique_ptr<Server>(new Server(std::move(*service), std::move(loop), bound));
}

Server::Server(std::unique_ptr<Service> service, std::unique_ptr<Loop> loop, std::uint16_t port)
    : service_(std::move(service)), loop_(std::move(loop)), port_(port) {}

Server::~Server() { stop(); }

std::string Server::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void Server::stop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(loop_->wake.get(), &one, sizeof one);
    wait();
}

void Server::wait() {
    const std::lock_guard lock(loop_->join_mutex);
    if (loop_->thread.joinable()) loop_->thread.join();
}

}  // namespace app_lib::account_service
