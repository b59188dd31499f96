/*
 * Runs the account service on a loopback port and checks how it treats malformed, slow, stalled
 * and excessive connections while real sign-ins go on. RawClient sends exact bytes, whole or piece
 * by piece, and reports what came back and whether the server closed. sign_in_at goes through the
 * program's own client code, and most tests end with it to show that the service still works after
 * the abuse. Limits passed to the start shorten deadlines or connection counts so that a test can
 * reach them. The test of exhausted descriptors runs the service in a child process, because it
 * lowers a limit that applies to a whole process.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "account/auth.h"
#include "account_service/server.h"
#include "base/errno_text.h"
#include "base/files.h"
#include "base/form.h"
#include "support/eventually.h"
#include "support/loopback_client.h"
#include "support/temp_dir.h"
#include "support/trickling_clients.h"

namespace app_lib::account_service {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A connection that sends what the test says, byte by byte if need be.
class RawClient {
public:
    // A failed connect leaves no descriptor, which connected() reports; nothing is thrown.
    explicit RawClient(std::uint16_t port) : fd_(testing::connect_loopback(port)) {}

    bool connected() const { return static_cast<bool>(fd_); }
    bool send(std::string_view bytes) {
        // The server may have closed already. Without MSG_NOSIGNAL such a send could raise SIGPIPE
        // and end the whole test program; with it the call just fails. A partial send counts as
        // failure too.
        return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    struct Received {
        std::string bytes;
        bool closed = false;  // by the server, rather than `limit` passing
    };
    // What arrives until the server closes the connection, or `limit` passes.
    Received receive(std::chrono::milliseconds limit) {
        Received out;
        // One end time covers the whole call, so a server that keeps sending small pieces cannot
        // stretch the wait beyond the limit.
        const auto end = Steady::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
            pollfd p{fd_.get(), POLLIN, 0};
            // Time running out and a failed poll both return what has arrived so far, with closed
            // still false.
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return out;
            char buffer[4096];
            const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            // Zero is an orderly end and a negative result an error such as a reset; both count as
            // closed by the server.
            if (n <= 0) {
                out.closed = true;
                return out;
            }
            out.bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Drops the closed flag, so a caller that must tell a close from a passed limit uses receive
    // instead.
    std::string read_until_closed(std::chrono::milliseconds limit = 5s) { return receive(limit).bytes; }

private:
    UniqueFd fd_;
};

// The whole browser sign-in through the program's client: the page, its redirect, the exchange.
Result<account::auth::AuthApiResponse> sign_in_at(std::uint16_t port) {
    const std::string url = fmt::format("http://127.0.0.1:{}", port);
    // The variable leads the program's client to this server. It has to stay set until the
    // exchange at the end, not just while the page's address is built.
    const testing::ScopedEnv base("BRANSEL_AUTH_BASE_URL", url);
    const std::string page =
        account::auth::build_browser_auth_url("http://127.0.0.1:52345/callback", "s", "dev", "1.2.5");
    httplib::Client browser("127.0.0.1", port);
    browser.set_read_timeout(10s);
    // The browser already knows the host, so only the path and query are passed on.
    const auto answer = browser.Get(page.substr(url.size()));
    if (!answer) return fail("no answer: " + httplib::to_string(answer.error()));
    if (answer->status != 302) return fail(fmt::format("no redirect: {} {}", answer->status, answer->body));
    const std::string location = answer->get_header_value("Location");
    // The redirect is read, not followed, so nothing needs to listen on the callback's port.
    // Without a question mark, find gives npos, and adding 1 wraps to 0, so the whole text is
    // parsed and no code is found.
    for (const auto& [name, value] : form::parse(location.substr(location.find('?') + 1))) {
        // The exchange names the same device, "dev", as the page request did.
        if (name == "code") return account::auth::exchange_code(value, "dev", "1.2.5");
    }
    return fail("no code in " + location);
}

class AccountServer : public ::testing::Test {
protected:
    void start(Limits limits = {}) {
        // Port 0 takes a free port, so tests running side by side do not collide. The server's own
        // port() tells which one it got.
        auto started = Server::start(dir.path() / "account", 0, std::chrono::system_clock::now, limits);
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }

    Result<account::auth::AuthApiResponse> sign_in() { return sign_in_at(server->port()); }

    // "127.0.0.1:PORT", the Host header the service answers.
    std::string host() const { return fmt::format("127.0.0.1:{}", server->port()); }

    // Declared before the server and so destroyed after it: the folder outlasts the service that
    // keeps its files there.
    testing::TempDir dir;
    std::unique_ptr<Server> server;
};

TEST_F(AccountServer, OversizedOrMalformedRequestsAreRefusedBeforeTheyAreRead) {
    start();
    struct Case {
        const char* name;
        std::string request;
        std::string status_line;
    };
    // Makes the headers longer than the service accepts. One case never ends them, so its answer
    // must come without waiting for the blank line.
    const std::string pad(9000, 'a');
    const std::string h = "Host: " + host() + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    // The body limit is 8192 bytes, so 8193 is refused. 4294967296 is 2 to the power of 32, which
    // would become 0 in a 32-bit length. An unknown path gives 404 once the head is accepted, so
    // the other statuses for /other come from checks made before the path is looked up. The last
    // two bodies pass the checks on host, type and size and get 400 only for their content, an
    // empty object.
    const std::vector<Case> cases = {
        {"a 4 GB body announced", "POST /api/desktop/refresh HTTP/1.1\r\n" + h + "Content-Length: 4294967296\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"a body one byte past the limit",
         "POST /api/desktop/refresh HTTP/1.1\r\n" + h + "Content-Length: 8193\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"a chunked body", "POST /api/desktop/refresh HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 411 Length Required"},
        {"headers past the limit, never ended", "GET /desktop-auth/start HTTP/1.1\r\n" + h + "X-Pad: " + pad,
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"headers past the limit, ended", "GET /desktop-auth/start HTTP/1.1\r\n" + h + "X-Pad: " + pad + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"no HTTP version", "GET /desktop-auth/start\r\n" + h + "\r\n", "HTTP/1.1 400 Bad Request"},
        {"two lengths",
         "POST /api/desktop/logout HTTP/1.1\r\n" + h + json + "Content-Length: 1\r\ncontent-length: 2\r\n\r\nxy",
         "HTTP/1.1 400 Bad Request"},
        {"an unknown path", "GET /other HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 404 Not Found"},
        {"HTTP/1.0", "GET /other HTTP/1.0\r\n" + h + "\r\n", "HTTP/1.1 404 Not Found"},
        {"an unknown minor version", "GET /other HTTP/1.9\r\n" + h + "\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        {"an unknown major version", "GET /other HTTP/2.0\r\n" + h + "\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        {"a version with more after it", "GET /other HTTP/1.1junk\r\n" + h + "\r\n", "HTTP/1.1 400 Bad Request"},
        {"a version in lower case", "GET /other http/1.1\r\n" + h + "\r\n", "HTTP/1.1 400 Bad Request"},
        {"a fourth word", "GET /other HTTP/1.1 x\r\n" + h + "\r\n", "HTTP/1.1 400 Bad Request"},
        {"a blank before a colon", "GET /other HTTP/1.1\r\n" + h + "X-Note : a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a chunked body behind a blank",
         "POST /other HTTP/1.1\r\n" + h + "Transfer-Encoding : chunked\r\ncontent-length: 2\r\n\r\n{}",
         "HTTP/1.1 400 Bad Request"},
        {"a tab before a colon", "GET /other HTTP/1.1\r\n" + h + "X-Note\t: a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a folded line", "GET /other HTTP/1.1\r\n" + h + "X-Note: a\r\n b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a name that is not a token", "GET /other HTTP/1.1\r\n" + h + "X(Note): a\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"two types", "GET /other HTTP/1.1\r\n" + h + json + "content-type: text/plain\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a state given twice",
         "GET /desktop-auth/start?callback=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&state=a&deviceId=d&state=b "
         "HTTP/1.1\r\n" +
             h + "\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a sign-in page request",
         "GET /desktop-auth/start?callback=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&state=a&deviceId=d "
         "HTTP/1.1\r\n" +
             h + "\r\n",
         "HTTP/1.1 302 Found"},
        {"a GET of an operation", "GET /api/desktop/refresh HTTP/1.1\r\n" + h + "\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"no Host", "GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"two Hosts", "GET /other HTTP/1.1\r\n" + h + h + "\r\n", "HTTP/1.1 400 Bad Request"},
        {"a name that resolves here",
         "GET /desktop-auth/start HTTP/1.1\r\nHost: evil.test:" + std::to_string(server->port()) + "\r\n\r\n",
         "HTTP/1.1 421 Misdirected Request"},
        {"another port", "GET /other HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "HTTP/1.1 421 Misdirected Request"},
        {"no port", "GET /other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 421 Misdirected Request"},
        {"a POST as plain text",
         "POST /api/desktop/refresh HTTP/1.1\r\n" + h + "Content-Type: text/plain\r\ncontent-length: 2\r\n\r\n{}",
         "HTTP/1.1 415 Unsupported Media Type"},
        {"a POST without a type", "POST /api/desktop/refresh HTTP/1.1\r\n" + h + "content-length: 2\r\n\r\n{}",
         "HTTP/1.1 415 Unsupported Media Type"},
        {"a request within the limits",
         "POST /api/desktop/refresh HTTP/1.1\r\n" + h + json + "content-length: 2\r\n\r\n{}",
         "HTTP/1.1 400 Bad Request"},
        {"localhost, any case, JSON with a charset",
         fmt::format("POST /api/desktop/refresh HTTP/1.1\r\nhost: LocalHost:{}\r\ncontent-type: Application/JSON; "
                     "charset=utf-8\r\ncontent-length: 2\r\n\r\n{{}}",
                     server->port()),
         "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(server->port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.request));
        // Reading until the close works because the server ends the connection after each answer.
        // A connection left open would cost the full five seconds and lack the header checked
        // below.
        const std::string answer = client.read_until_closed();
        // The line end is part of the comparison, so the status text must match in full and not
        // just begin the same way.
        EXPECT_TRUE(answer.starts_with(c.status_line + "\r\n")) << answer;
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    }
    // The 4 GB body is answered before any of it is sent, and the connection is closed.
    EXPECT_TRUE(sign_in());
}

TEST_F(AccountServer, TheHostsAServiceIsToldToServeAreAnswered) {
    // The name is given in mixed case and without a port, and requests in other cases match it.
    // The loopback address with its port stays valid beside it.
    auto started = Server::start(dir.path(), 0, std::chrono::system_clock::now, {}, {"Accounts.Example.org"});
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    for (const std::string& name : {std::string("accounts.example.org"), std::string("ACCOUNTS.example.org"), host()}) {
        SCOPED_TRACE(name);
        RawClient client(server->port());
        ASSERT_TRUE(client.send("GET /other HTTP/1.1\r\nHost: " + name + "\r\n\r\n"));
        EXPECT_TRUE(client.read_until_closed().starts_with("HTTP/1.1 404 Not Found\r\n"));
    }
    // The parent domain of an allowed name is not itself allowed, so the match is on the whole
    // name.
    RawClient other(server->port());
    ASSERT_TRUE(other.send("GET /other HTTP/1.1\r\nHost: example.org\r\n\r\n"));
    EXPECT_TRUE(other.read_until_closed().starts_with("HTTP/1.1 421 Misdirected Request\r\n"));
    EXPECT_TRUE(sign_in());
}

TEST_F(AccountServer, SignInsCompleteWhileHundredsOfConnectionsTrickleTheirHeads) {
    struct Case {
        const char* name;
        Limits limits;
    };
    // Within the limit of connections, and far beyond it.
    for (const Case& c : {Case{"the service's limits", {}}, Case{"at a limit of 64", {.connections = 64}}}) {
        SCOPED_TRACE(c.name);
        // In the second round the new server starts before the assignment drops the first one, and
        // port 0 keeps the two apart.
        start(c.limits);
        // The head has no closing blank line, so none of the 300 connections ever makes a complete
        // request. In the second case they are more than four times the limit of 64.
        const testing::TricklingClients slow(
            server->port(), 300,
            "GET /desktop-auth/start HTTP/1.1\r\nHost: " + host() + "\r\nX-Pad: " + std::string(4000, 'a'));
        // Timing starts only once the slow clients are well under way; sign-ins made earlier could
        // finish before the load exists.
        ASSERT_TRUE(testing::eventually([&] { return slow.full_rounds() >= 3; }, 10s));
        for (int i = 0; i < 5; ++i) {
            const auto began = Steady::now();
            const auto granted = sign_in();
            ASSERT_TRUE(granted) << granted.error();
            // Each sign-in is timed by itself, so one slow one cannot hide behind four quick ones.
            EXPECT_LT(Steady::now() - began, 2s);
            EXPECT_EQ(granted->auth_state.status, store::state::AuthStatus::Authenticated);
        }
    }
}

TEST_F(AccountServer, ARequestTrickledAByteAtATimeEndsAtTheDeadline) {
    constexpr auto deadline = 1500ms;
    // Only the time for the whole request is set; the other limits keep their defaults.
    start({.request_time = deadline});
    RawClient slow(server->port());
    const auto began = Steady::now();
    ASSERT_TRUE(slow.connected());
    // Headers that never end, one byte every 100 ms, for three times the deadline at most.
    const std::string trickle = "GET /desktop-auth/start HTTP/1.1\r\nX-Pad: " + std::string(1000, 'a');
    // The answer may come in one wait and the close in the next.
    RawClient::Received answer;
    // At one byte per 100 ms about 15 bytes are sent by the deadline of 1500 ms, out of more than
    // a thousand, so the text cannot run out first. The bound of 4.5 s ends the loop if the server
    // never closes.
    for (std::size_t i = 0; i < trickle.size() && Steady::now() - began < 3 * deadline; ++i) {
        if (!slow.send(trickle.substr(i, 1))) break;
        // Waiting for an answer is also what spaces the bytes: with nothing to read, the call
        // takes its full 100 ms.
        RawClient::Received part = slow.receive(100ms);
        answer.bytes += part.bytes;
        answer.closed = part.closed;
        if (answer.closed) break;
    }
    const auto ended = Steady::now() - began;
    EXPECT_TRUE(answer.closed);
    EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer.bytes;
    // Ending early would cut off clients that are still within their time. The second bound allows
    // one more second for the server to notice and the test to see it.
    EXPECT_GE(ended, deadline);
    EXPECT_LT(ended, deadline + 1s);
}

TEST_F(AccountServer, ANewConnectionBeyondTheLimitClosesTheOneLongestWithoutBytes) {
    // Deadlines far beyond the test's waits: a close seen is the limit's, not a time-out.
    start({.head_time = 60s, .request_time = 60s, .connections = 4});
    const std::string probe = "GET /other HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    RawClient partial(server->port());
    // A complete request line but no end of the headers, so the server has bytes from this client
    // and still nothing to answer.
    ASSERT_TRUE(partial.send("GET /desktop-auth/start?callback=x HTTP/1.1\r\n"));
    // The partial request has been read once the server answers a later connection.
    {
        RawClient first_probe(server->port());
        ASSERT_TRUE(first_probe.send(probe));
        EXPECT_TRUE(first_probe.read_until_closed().starts_with("HTTP/1.1 404"));
    }
    // Connected since: they have waited less long than the partial request.
    std::vector<std::unique_ptr<RawClient>> idle;
    // With the partial request these make four, which is the limit. The first probe no longer
    // counts, since the server closed it after its answer.
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<RawClient>(server->port()));
    RawClient second_probe(server->port());
    ASSERT_TRUE(second_probe.send(probe));
    // The newcomer has to be served; turning it away would also keep to the limit, but would let
    // stalled clients shut out new ones.
    EXPECT_TRUE(second_probe.read_until_closed().starts_with("HTTP/1.1 404"));
    // The probe made the fifth: the stalled request went, closed without an answer.
    const auto stalled = partial.receive(5s);
    EXPECT_TRUE(stalled.closed);
    // No 408 or other status is sent, which sets this close apart from a deadline's.
    EXPECT_EQ(stalled.bytes, "");
    // The idle ones are still served.
    ASSERT_TRUE(idle[0]->send(probe));
    // This one has waited longest of the three, so it would have been the next to go.
    EXPECT_TRUE(idle[0]->read_until_closed().starts_with("HTTP/1.1 404"));
    EXPECT_TRUE(sign_in());
}

TEST_F(AccountServer, ASignInCompletesDuringAConnectFlood) {
    start();
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        std::deque<int> held;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(server->port());
        while (flooding) {
            // A non-blocking socket returns from connect without waiting for the handshake, so the
            // loop opens connections as fast as it can.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            held.push_back(fd);
            // Once 401 are held the oldest is closed, so the server faces a steady stream of new
            // and vanishing connections while the test's own descriptors stay bounded.
            for (; held.size() > 400; held.pop_front()) ::close(held.front());
        }
        for (const int fd : held) ::close(fd);
    });
    int signed_in = 0;
    for (int i = 0; i < 5; ++i) {
        const auto granted = sign_in();
        // This must not be an ASSERT: returning from here would destroy a thread that is not
        // joined, which ends the program.
        EXPECT_TRUE(granted) << granted.error();
        signed_in += granted ? 1 : 0;
    }
    // The flag has to fall before the join, since the thread loops until it sees it.
    flooding = false;
    flood.join();
    EXPECT_EQ(signed_in, 5);
}

// The processor time `pid` has used so far.
std::chrono::milliseconds cpu_time(pid_t pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    const std::string text{std::istreambuf_iterator<char>(stat), {}};
    // The program's name stands in parentheses and may itself hold blanks or a parenthesis, so
    // counting starts after the last one. Adding 2 skips that parenthesis and the blank behind it.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skipped;
    // Eleven fields lie between the name and the user time, and the system time follows directly.
    for (int i = 0; i < 11; ++i) fields >> skipped;  // state ... cmajflt
    long user = 0;
    long system = 0;
    fields >> user >> system;
    // Both times are in clock ticks. At 100 ticks a second, 20 ticks give 20 * 1000 / 100 = 200
    // ms; multiplying first keeps the fraction that dividing first would lose.
    return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

TEST_F(AccountServer, OutOfDescriptorsStalledConnectionsGiveWayWithoutASpin) {
    // The service in a child whose descriptors run out after four connections.
    int port_pipe[2];
    // The child picks its port after the fork, so it has to send the number back through this
    // pipe.
    ASSERT_EQ(::pipe(port_pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The long times rule out deadlines: a connection that closes during this test gave way
        // for want of descriptors.
        auto started =
            Server::start(dir.path(), 0, std::chrono::system_clock::now, {.head_time = 60s, .request_time = 60s});
        if (!started) ::_exit(1);
        // UBSan's first check of the error category's type needs a pipe of its own; make it while
        // descriptors are left (the check is cached after that).
        (void)system_reason(EMFILE);
        // So does a new thread's first call: the server's threads begin (and sleep) first.
        for (bool begun = false; !begun; std::this_thread::sleep_for(1ms)) {
            // Each pass starts by assuming that all threads sleep, and a single one that does not
            // makes the loop look again after a millisecond.
            begun = true;
            for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
                std::ifstream stat(task.path() / "stat");
                std::string line;
                std::getline(stat, line);
                // The state letter follows the last parenthesis and a blank, and S means sleeping.
                // The length check covers a line that could not be read, which then counts as not
                // asleep.
                const bool asleep = line.size() > line.rfind(')') + 2 && line[line.rfind(')') + 2] == 'S';
                // The main thread is left out because it runs this very loop and would never be
                // found asleep. Its task number equals the process number.
                if (task.path().filename() != std::to_string(::getpid()) && !asleep) begun = false;
            }
        }
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        // The limit is one above the highest number that may be used. If the highest open
        // descriptor is 12, a limit of 13 keeps it valid and allows nothing above it.
        const rlimit low{static_cast<rlim_t>(highest + 1), static_cast<rlim_t>(highest + 1)};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(1);
        // Every free descriptor taken but four.
        std::vector<int> taken;
        // Numbers below the limit may still be free, so files are opened until that fails, which
        // leaves none.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        for (int i = 0; i < 4 && !taken.empty(); ++i, taken.pop_back()) ::close(taken.back());
        const std::uint16_t port = (*started)->port();
        // Written only after the descriptors are used up, so the parent cannot connect before the
        // shortage is in place.
        if (::write(port_pipe[1], &port, sizeof port) != sizeof port) ::_exit(1);
        // The server's threads do the work from here on. The child must never return into the test
        // runner, so it sleeps until it is killed, and its failures leave through _exit.
        for (;;) ::pause();
    }
    // Used only for its deleter, which kills and reaps the child on every way out, including a
    // failed assertion. The pointer is never followed; it just has to be non-null, or the deleter
    // would not run.
    const std::unique_ptr<void, std::function<void(void*)>> end_child(&port_pipe, [child](void*) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    });
    ::close(port_pipe[1]);
    std::uint16_t port = 0;
    // The parent has closed its own write end, so if the child exits early this read returns 0 and
    // the test fails instead of hanging.
    ASSERT_EQ(::read(port_pipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(port_pipe[0]);
    // Every connection sends part of a request and stalls: each waiting one takes the place of one
    // before it, and once none waits the service rests.
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 40; ++i) {
        held.push_back(std::make_unique<RawClient>(port));
        // One byte starts a request that never continues. 40 such clients are ten times what the
        // four free descriptors can hold.
        ASSERT_TRUE(held.back()->send("G"));
    }
    // Measured over two seconds in which the test sends nothing. A loop retrying a failed accept
    // would use most of that time, while the bound allows a tenth of one processor.
    const auto before = cpu_time(child);
    std::this_thread::sleep_for(2s);
    const auto used = cpu_time(child) - before;
    EXPECT_LT(used, 200ms) << "of processor time in 2 s";
    // The service's own files need descriptors too.
    held.clear();
    // The fixture's own server was never started here, so the port is passed directly.
    const auto granted = sign_in_at(port);
    EXPECT_TRUE(granted) << granted.error();
}

TEST_F(AccountServer, ASecondServiceOnATakenPortCannotListen) {
    start();
    // A folder of its own leaves the port as the only thing the two services could quarrel over.
    testing::TempDir other;
    const auto second = Server::start(other.path(), server->port());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), fmt::format("cannot listen on 127.0.0.1:{}: Address already in use", server->port()));
    EXPECT_TRUE(sign_in());
}

TEST_F(AccountServer, StopClosesTheListenerAndTheConnections) {
    start();
    RawClient waiting(server->port());
    // An unfinished request line keeps this connection open and waiting when the stop comes.
    ASSERT_TRUE(waiting.send("GET /desktop-auth/start"));
    // Taken before the stop, for the connection attempt that must fail afterwards.
    const std::uint16_t port = server->port();
    server->stop();
    EXPECT_EQ(waiting.read_until_closed(2s), "");
    EXPECT_FALSE(RawClient(port).connected());
}

// A save held on a slow disk: a write waits, once held, until the test lets it go.
class HeldWrites {
public:
    FileWriter writer() {
        // Runs on whichever thread is saving and shares the mutex with the test's thread. The
        // lambda keeps a pointer to this object, so the object has to be alive for every write.
        return [this](const std::filesystem::path& file, std::string_view contents) {
            std::unique_lock lock(mutex_);
            if (held_) {
                // Counted before the notice goes out, so the test finds the write when it wakes.
                // The count never falls, so it says that some write was held, not that one still
                // is.
                ++waiting_;
                changed_.notify_all();
                // Waiting gives up the mutex, which is what lets release() get in and lower the
                // flag.
                changed_.wait(lock, [this] { return !held_; });
            }
            // The real write happens outside the lock, so a slow disk does not hold up hold(),
            // release() or another writer.
            lock.unlock();
            return paths::replace_file(file, contents);
        };
    }
    // Affects only writes that begin afterwards; one already past the check goes through.
    void hold() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    bool wait_for_a_write() {
        std::unique_lock lock(mutex_);
        // Gives up after five seconds with false, so a save that never comes fails the test
        // instead of hanging it.
        return changed_.wait_for(lock, 5s, [this] { return waiting_ > 0; });
    }
    void release() {
        {
            // Changing the flag under the mutex means that a writer between its check and its
            // sleep cannot miss the notice.
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int waiting_ = 0;
};

TEST_F(AccountServer, OtherClientsAreAnsweredWhileASignInsSaveWaitsForTheDisk) {
    HeldWrites writes;
    auto started = Server::start(dir.path() / "account", 0, std::chrono::system_clock::now, {}, {}, writes.writer());
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    // Held only after the start has succeeded, so no write of the start itself can get stuck.
    writes.hold();
    // The sign-in cannot finish while its save is held, so it needs a thread of its own.
    std::thread first([&] { EXPECT_TRUE(sign_in()); });
    ASSERT_TRUE(writes.wait_for_a_write());

    httplib::Client browser("127.0.0.1", server->port());
    // If the held save blocked other requests, these would run into the two seconds and fail,
    // since the save is not released until after them.
    browser.set_read_timeout(2s);
    // Another device begins a sign-in, which has to work while the first one's save is unfinished.
    const auto page =
        browser.Get("/desktop-auth/start?callback=http%3A%2F%2F127.0.0.1%3A52345%2Fcallback&state=s&deviceId=other");
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    EXPECT_EQ(page->status, 302);
    const auto missing = browser.Get("/nowhere");
    ASSERT_TRUE(missing) << httplib::to_string(missing.error());
    EXPECT_EQ(missing->status, 404);

    // Must come before the join, which would otherwise wait for a sign-in that is itself waiting
    // for this release.
    writes.release();
    first.join();
    // A further sign-in shows that the service still saves normally after the held write.
    EXPECT_TRUE(sign_in());
}

}  // namespace
}  // namespace app_lib::account_service
