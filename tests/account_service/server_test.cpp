#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "account/auth.h"
#include "account_service/server.h"
#include "base/form.h"
#include "support/temp_dir.h"

namespace app_lib::account_service {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A connection that sends what the test says, byte by byte if need be.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What arrives until the server closes the connection, or `limit` passes.
    std::string read_until_closed(std::chrono::milliseconds limit = 5s) {
        std::string out;
        const auto end = Steady::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return out;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return out;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

class AccountServer : public ::testing::Test {
protected:
    void start(Limits limits = {}) {
        auto started = Server::start(dir.path() / "account", 0, std::chrono::system_clock::now, limits);
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }

    // The whole browser sign-in through the program's client: the page, its redirect, the exchange.
    Result<auth::AuthApiResponse> sign_in() {
        const testing::ScopedEnv base("BRANSEL_AUTH_BASE_URL", server->url());
        const std::string page = auth::build_browser_auth_url("http://127.0.0.1:52345/callback", "s", "dev", "1.2.5");
        httplib::Client browser("127.0.0.1", server->port());
        browser.set_read_timeout(10s);
        const auto answer = browser.Get(page.substr(server->url().size()));
        if (!answer || answer->status != 302) return fail("no redirect");
        const std::string location = answer->get_header_value("Location");
        for (const auto& [name, value] : form::parse(location.substr(location.find('?') + 1))) {
            if (name == "code") return auth::exchange_code(value, "dev", "1.2.5");
        }
        return fail("no code in " + location);
    }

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
    const std::string pad(9000, 'a');
    const std::vector<Case> cases = {
        {"a 4 GB body announced", "POST /api/desktop/refresh HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"a body one byte past the limit", "POST /api/desktop/refresh HTTP/1.1\r\nContent-Length: 8193\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"a chunked body", "POST /api/desktop/refresh HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 411 Length Required"},
        {"headers past the limit, never ended", "GET /desktop-auth/start HTTP/1.1\r\nX-Pad: " + pad,
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"headers past the limit, ended", "GET /desktop-auth/start HTTP/1.1\r\nX-Pad: " + pad + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"no HTTP version", "GET /desktop-auth/start\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"two lengths", "POST /api/desktop/logout HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\nxy",
         "HTTP/1.1 400 Bad Request"},
        {"an unknown path", "GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"a GET of an operation", "GET /api/desktop/refresh HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"a request within the limits", "POST /api/desktop/refresh HTTP/1.1\r\ncontent-length: 2\r\n\r\n{}",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(server->port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(c.request));
        const std::string answer = client.read_until_closed();
        EXPECT_TRUE(answer.starts_with(c.status_line + "\r\n")) << answer;
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    }
    // The 4 GB body is answered before any of it is sent, and the connection is closed.
    EXPECT_TRUE(sign_in());
}

TEST_F(AccountServer, SlowClientsDoNotHoldUpASignInAndAreCutOffAtTheDeadline) {
    start({.request_time = 1500ms});
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(std::make_unique<RawClient>(server->port()));
        ASSERT_TRUE(slow.back()->connected());
        ASSERT_TRUE(slow.back()->send("G"));
    }
    const auto began = Steady::now();
    const auto granted = sign_in();
    ASSERT_TRUE(granted) << granted.error();
    EXPECT_LT(Steady::now() - began, 1s);
    EXPECT_EQ(granted->auth_state.status, state::AuthStatus::Authenticated);
    // Trickling does not extend the deadline of the whole request.
    ASSERT_TRUE(slow.front()->send("E"));
    const std::string late = slow.front()->read_until_closed(5s);
    EXPECT_TRUE(late.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << late;
    EXPECT_LT(Steady::now() - began, 3s);
}

TEST_F(AccountServer, ConnectionsBeyondTheLimitCloseTheOldest) {
    start({.connections = 4});
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(std::make_unique<RawClient>(server->port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    EXPECT_TRUE(sign_in());
    EXPECT_EQ(idle[0]->read_until_closed(2s), "");  // closed, not answered
    EXPECT_TRUE(sign_in());
}

TEST_F(AccountServer, ASecondServiceOnATakenPortCannotListen) {
    start();
    testing::TempDir other;
    const auto second = Server::start(other.path(), server->port());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), fmt::format("cannot listen on 127.0.0.1:{}: Address already in use", server->port()));
    EXPECT_TRUE(sign_in());
}

TEST_F(AccountServer, StopClosesTheListenerAndTheConnections) {
    start();
    RawClient waiting(server->port());
    ASSERT_TRUE(waiting.send("GET /desktop-auth/start"));
    const std::uint16_t port = server->port();
    server->stop();
    EXPECT_EQ(waiting.read_until_closed(2s), "");
    EXPECT_FALSE(RawClient(port).connected());
}

}  // namespace
}  // namespace app_lib::account_service
