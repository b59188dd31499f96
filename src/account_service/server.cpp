/*
 * Serves the account service over HTTP on loopback, with one thread running the connection loop
 * and workers running the service calls. The bytes received on a connection go to answer, which
 * has read_request parse them, checks the Host, and defers a complete request to route. Errors
 * found while parsing are answered without reaching the service. Server::start opens the service
 * before the listener and starts the thread last; stop ends the loop and then joins that thread.
 */
#include "account_service/server.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "account_service/log_targets.h"
#include "account_service/routes.h"
#include "base/decimal.h"
#include "base/errno_text.h"
#include "base/http.h"
#include "base/log.h"
#include "base/loopback.h"
#include "base/loopback_server.h"
#include "base/mutex.h"
#include "base/request_head.h"
#include "base/unicode.h"
#include "base/unique_fd.h"

namespace app_lib::account_service {
namespace {

// Requests served at once: a sign-in's save takes one while the others answer.
constexpr std::size_t request_workers = 4;

// What the bytes received so far make: not yet a request, a request, or one refused as it stands.
struct Reading {
    // Incomplete is the default, so returning an empty Reading means that more bytes are needed.
    enum class Kind { Incomplete, Complete, Refused } kind = Kind::Incomplete;
    Request request;
    int status = 0;
    std::string reason;
    // Kept outside Request because answer checks it before routing, and route has no use for it.
    std::string host;  // of a complete request
};

Reading refused(int status, std::string reason) { return {Reading::Kind::Refused, {}, status, std::move(reason), {}}; }

Reading refused(const request_head::Refusal& refusal) { return refused(refusal.status, refusal.reason); }

// The lines of a head's text, without their CRLF ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::string_view line = text.substr(0, text.find("\r\n"));
        // The last line has no CRLF, so the removal is capped at what is left. For "A: 1\r\nB: 2"
        // the first pass removes 4 + 2 bytes, the second only the remaining 4.
        text.remove_prefix(std::min(text.size(), line.size() + 2));
        lines.push_back(line);
    }
    return lines;
}

// One HTTP/1.x request: its request line, headers and a body of exactly Content-Length bytes.
Reading read_request(std::string_view in, const Limits& limits) {
    const std::size_t head_end = in.find("\r\n\r\n");
    // The limit includes the four bytes that end the head. An unfinished head is refused once more
    // than head_bytes have come in; until then the result stays incomplete.
    if (head_end == std::string_view::npos || head_end + 4 > limits.head_bytes) {
        if (in.size() > limits.head_bytes || head_end != std::string_view::npos) {
            return refused(431, "The request line and headers are too large.");
        }
        return {};
    }
    std::string_view head = in.substr(0, head_end);
    const std::string_view line = head.substr(0, head.find("\r\n"));
    const std::size_t first_space = line.find(' ');
    // With no first space, npos + 1 wraps to 0 and this search finds none either, so the check
    // below covers both cases.
    const std::size_t second_space = line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
        return refused(400, "The request line is not HTTP/1.x.");
    }
    // The version is everything after the second space, so a further space in the line becomes
    // part of the text checked here.
    if (auto version = request_head::check_version(line.substr(second_space + 1))) return refused(*version);
    Reading reading;
    reading.request.method = line.substr(0, first_space);
    const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
    const std::size_t question = target.find('?');
    // For "/desktop-auth/start?state=a" the path ends before the "?" and the query is "state=a".
    // Without a "?", substr takes the whole target as the path.
    reading.request.path = target.substr(0, question);
    if (question != std::string_view::npos) reading.request.query = target.substr(question + 1);

    // A head of just a request line has no CRLF after it; the cap leaves an empty text and thus no
    // fields.
    head.remove_prefix(std::min(head.size(), line.size() + 2));
    const auto fields = request_head::parse_fields(lines_of(head));
    if (!fields) return refused(fields.error());
    std::optional<std::size_t> length;
    for (const request_head::Field& field : *fields) {
        const auto is = [&](std::string_view known) { return unicode::equal_ignoring_ascii_case(field.name, known); };
        // Only Content-Length tells this parser where a body ends, so another framing is refused
        // rather than misread.
        if (is("Transfer-Encoding")) return refused(411, "Send the body with a Content-Length.");
        if (is("Content-Length")) {
            const auto n = parse_decimal<std::size_t>(field.value);
            // Repeated headers are accepted when they agree: 5 and 5 pass, 5 and 6 are refused, as
            // is a value that doesn't parse.
            if (!n || (length && *length != *n)) return refused(400, "The Content-Length is not one number.");
            length = n;
        }
    }
    // The result has two layers: an error when the field has no single value, and an empty
    // optional when it is absent. Host must be present; Content-Type may be missing and then
    // becomes empty text.
    const auto host = request_head::single_value(*fields, "Host");
    if (!host) return refused(host.error());
    if (!*host) return refused(400, "The request has no Host header.");
    const auto content_type = request_head::single_value(*fields, "Content-Type");
    if (!content_type) return refused(content_type.error());
    reading.host = **host;
    reading.request.content_type = content_type->value_or("");
    const std::size_t body_bytes = length.value_or(0);
    // Judged by the declared length, so an oversized body is refused before it has been received.
    if (body_bytes > limits.body_bytes) return refused(413, "The request body is too large.");
    const std::string_view body = in.substr(head_end + 4);
    // The fields parsed so far are dropped here; the next call, with more bytes, builds them
    // again.
    if (body.size() < body_bytes) return {};
    // Bytes past the declared length are ignored, which fits the one answer per connection that
    // response announces.
    reading.request.body = body.substr(0, body_bytes);
    reading.kind = Reading::Kind::Complete;
    return reading;
}

// Content-Length is the body's size in bytes. Location is sent only when the answer has one, and
// Connection: close tells the client not to send another request.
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

loopback::Reply reply(const Answer& answer) { return {response(answer), false}; }

// Turns an exception from the service into a 500 answer, so that one failed request doesn't escape
// into the server's worker. The exception's text goes to the log, while the client gets a fixed
// sentence.
loopback::Reply routed(Service& service, const Request& request) {
    try {
        return reply(route(service, request));
    } catch (const std::exception& e) {
        log::error(kAccountServiceLog, "Request failed: {}", e.what());
        return reply(plain(500, "The account service failed on this request."));
    }
}

// The answer to what a connection has sent so far: none while the request is not whole; 421 unless
// it names one of `hosts`. A request for the service is answered by a worker: it may write to disk.
std::optional<loopback::Answer> answer(std::string_view received, Service& service, const Limits& limits,
                                       const std::vector<std::string>& hosts) {
    Reading reading = read_request(received, limits);
    if (reading.kind == Reading::Kind::Incomplete) return std::nullopt;
    if (reading.kind == Reading::Kind::Refused) return reply(plain(reading.status, reading.reason));
    // The names in `hosts` are already in lower case, so lowering the request's Host makes the
    // match ignore case. The port is part of the comparison: "localhost" alone doesn't match
    // "localhost:8080".
    if (std::find(hosts.begin(), hosts.end(), unicode::ascii_lower(reading.host)) == hosts.end()) {
        return reply(plain(421, fmt::format("This service answers for {} only.", hosts.front())));
    }
    // The request is moved into the closure because `reading` ends with this call while the work
    // runs later. The service is held by reference and must outlive all deferred work.
    return loopback::Deferred([&service, request = std::move(reading.request)] { return routed(service, request); });
}

// 127.0.0.1:`port`, without SO_REUSEPORT so that a port in use is never shared. The kernel's whole
// queue of waiting connections, so that a flood of them does not drop a client's connect.
Result<UniqueFd> listen_on(std::uint16_t port) {
    auto socket = loopback::bind_socket({.port = port, .non_blocking = true, .reuse_address = true});
    if (!socket) return socket;
    if (::listen(socket->get(), SOMAXCONN) != 0) return fail(system_reason(errno));
    return socket;
}

}  // namespace

// Held through a pointer so that its address stays fixed: the thread keeps a raw pointer to it
// while ownership moves into Server.
struct Server::Loop {
    explicit Loop(loopback::Server server) : server(std::move(server)) {}
    loopback::Server server;
    Mutex join_mutex;  // one of the waiting threads joins
    std::thread thread GUARDED_BY(join_mutex);
};

Result<std::unique_ptr<Server>> Server::start(const std::filesystem::path& data_dir, std::uint16_t port, Clock now,
                                              Limits limits, const std::vector<std::string>& hosts, FileWriter write) {
    auto service = Service::open(data_dir, std::move(now), std::move(write));
    if (!service) return fail(service.error());
    auto listener = listen_on(port);
    if (!listener) return fail(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, listener.error()));
    // Port 0 lets the kernel choose, so the real port is read back from the socket; the accepted
    // Host names and url() depend on it.
    const std::uint16_t bound = loopback::local_port(listener->get()).value_or(0);
    std::vector<std::string> answered = {fmt::format("127.0.0.1:{}", bound), fmt::format("localhost:{}", bound)};
    for (const auto& host : hosts) answered.push_back(unicode::ascii_lower(host));
    auto server = loopback::Server::create(
        std::move(*listener),
        {.request_bytes = limits.head_bytes + limits.body_bytes + 1,
         .request_time = limits.request_time,
         .head_time = limits.head_time,
         .late_reply = response(plain(408, "The request took too long.")),
         .connections = limits.connections,
         .workers = request_workers,
         .log_target = kAccountServiceLog},
        [service = service->get(), limits, answered = std::move(answered)](std::string_view received) {
            return answer(received, *service, limits, answered);
        });
    if (!server) return fail(fmt::format("cannot serve: {}", server.error()));
    auto loop = std::make_unique<Loop>(std::move(*server));
    // std::thread throws system_error when no thread can be started; this becomes a failed result
    // like the other startup errors.
    try {
        const MutexLock lock(loop->join_mutex);
        loop->thread = std::thread([raw = loop.get()] {
            // Linux allows 15 characters and a terminating null in a thread name, and this one
            // uses all 15.
            pthread_setname_np(pthread_self(), "account-service");
            if (auto served = raw->server.run(); !served)
                log::error(kAccountServiceLog, "Stopped serving: {}", served.error());
        });
    } catch (const std::system_error& e) {
        return fail(fmt::format("cannot serve: {}", e.code().message()));
    }
    return std::unique_ptr<Server>(new Server(std::move(*service), std::move(loop), bound));
}

Server::Server(std::unique_ptr<Service> service, std::unique_ptr<Loop> loop, std::uint16_t port)
    : service_(std::move(service)), loop_(std::move(loop)), port_(port) {}

// The thread must be joined before the members go: it still uses the loop, and destroying a
// joinable std::thread ends the program.
Server::~Server() { stop(); }

std::string Server::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void Server::stop() {
    // Called without join_mutex, because a thread in wait() holds that mutex until the loop ends;
    // taking it first would block both for good.
    loop_->server.stop();
    wait();
}

void Server::wait() {
    const MutexLock lock(loop_->join_mutex);
    // The first caller joins while holding the mutex, and others block until it is done. They then
    // find the thread no longer joinable and return, so repeated calls are harmless.
    if (loop_->thread.joinable()) loop_->thread.join();
}

}  // namespace app_lib::account_service
