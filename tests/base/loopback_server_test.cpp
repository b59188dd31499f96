/*
 * Runs the loopback server on a thread of its own and talks to it through real sockets, checking
 * when it answers, when it closes a connection and when it stops serving. start binds a port,
 * creates the server with the limits under test and launches run; the Client objects then connect
 * from the test's thread. The handler leaves its traces in atomic counters, which the tests poll
 * to be sure that one step has reached the server before the next is sent.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/loopback.h"
#include "base/loopback_server.h"
#include "support/eventually.h"
#include "support/loopback_client.h"

namespace app_lib::loopback {
namespace {

using namespace std::chrono_literals;

// One connection to the server, closed when the object goes out of scope. Its reads time out after
// five seconds, so a connection left open by mistake shows up as a slow test with missing text and
// not as a hang.
class Client {
public:
    explicit Client(std::uint16_t port) : fd_(testing::connect_loopback(port)) {
        // A read that would wait on forever ends the test's wait instead.
        const timeval limit{5, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    bool connected() const { return static_cast<bool>(fd_); }
    // MSG_NOSIGNAL matters because the server may already have closed the connection; without it
    // such a send would raise SIGPIPE and end the whole test program. The result is dropped, as
    // the tests judge by what they read.
    void send(std::string_view bytes) { (void)::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything until the server closes the connection (or five seconds pass).
    std::string read_all() {
        std::string out;
        char buffer[65536];
        // recv gives 0 when the server has closed and -1 on the timeout or an error; both end the
        // loop, and what arrived until then is returned.
        for (ssize_t n; (n = ::recv(fd_.get(), buffer, sizeof buffer, 0)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }

private:
    UniqueFd fd_;
};

// A server on its own thread whose handler answers "ok" to "o", a last reply of
// `last_reply_bytes` to "l", what it received to anything ending in ".", and leaves anything else
// unanswered.
class LoopbackServer : public ::testing::Test {
protected:
    void start(ServerLimits limits, std::size_t last_reply_bytes = 1) {
        auto listener = bind_socket({.non_blocking = true});
        ASSERT_TRUE(listener) << listener.error();
        // From here on the system itself completes connections, so a Client can connect even
        // before the server's thread has begun to run.
        ASSERT_EQ(::listen(listener->get(), 16), 0);
        port = *local_port(listener->get());
        auto created = Server::create(std::move(*listener), std::move(limits),
                                      [this, last_reply_bytes](std::string_view received) -> std::optional<Reply> {
                                          ++handled;
                                          longest = std::max(longest.load(), received.size());
                                          // `received` is everything the connection has sent so
                                          // far, not just the latest bytes: "a", "a" and "." sent
                                          // in turn end in a call with "aa.". The flag in Reply
                                          // marks the last reply, after which run returns.
                                          if (received == "o") return Reply{"ok", false};
                                          if (received == "l") return Reply{std::string(last_reply_bytes, 'x'), true};
                                          if (received.ends_with(".")) return Reply{std::string(received), false};
                                          return std::nullopt;
                                      });
        ASSERT_TRUE(created) << created.error();
        server = std::make_unique<Server>(std::move(*created));
        thread = std::thread([this] { served = server->run(); });
    }
    void TearDown() override {
        // There is no thread to join when start failed early or when the test joined it itself.
        // Otherwise stop must come before join, or join would wait for a run that does not end.
        if (!thread.joinable()) return;
        server->stop();
        thread.join();
    }

    std::uint16_t port = 0;
    std::unique_ptr<Server> server;
    std::thread thread;
    // Written by the server's thread without a lock, so it may be read only after the thread has
    // been joined.
    Status served;
    std::atomic<int> handled{0};
    std::atomic<std::size_t> longest{0};
};

TEST_F(LoopbackServer, ALastReplyIsSentWholeThenServingEndsWithoutAnsweringTheOthers) {
    // Far more than the socket buffers take at once: the reply goes out in parts as it is read.
    const std::size_t big = 32 * 1024 * 1024;
    start({}, big);
    Client waiting(port);
    ASSERT_TRUE(waiting.connected());
    Client last(port);
    last.send("l");
    // Waits until the handler has taken the "l"; if "o" were sent sooner, it might be answered
    // before serving ends.
    ASSERT_TRUE(testing::eventually([&] { return handled == 1; }));
    waiting.send("o");
    EXPECT_EQ(last.read_all().size(), big);
    EXPECT_EQ(waiting.read_all(), "");
    // Joins without calling stop: the last reply alone must make run return.
    thread.join();
    EXPECT_TRUE(served) << served.error();
    // Still 1, so the "o" never reached the handler.
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(Client(port).connected());
}

TEST_F(LoopbackServer, WithoutAGraceTheOldestIdleConnectionMakesRoom) {
    ServerLimits limits;
    limits.connections = 2;
    limits.idle_grace = 0ms;
    start(limits);
    Client oldest(port);
    Client second(port);
    // With room for two and no grace, the third connection pushes out the first, which has been
    // idle longest; the second is still served.
    Client third(port);
    EXPECT_EQ(oldest.read_all(), "");
    third.send("o");
    EXPECT_EQ(third.read_all(), "ok");
    second.send("o");
    EXPECT_EQ(second.read_all(), "ok");
}

TEST_F(LoopbackServer, AtTheLimitTheConnectionLongestWithoutBytesGivesWay) {
    ServerLimits limits;
    limits.connections = 2;
    limits.idle_grace = 0ms;
    start(limits);
    Client first(port);
    first.send("a");
    // Waiting for each count fixes the order in which the server sees the bytes, as separate
    // connections give no order of their own.
    ASSERT_TRUE(testing::eventually([&] { return handled == 1; }));
    Client second(port);
    second.send("b");
    ASSERT_TRUE(testing::eventually([&] { return handled == 2; }));
    // The first sent before the second, then again after it.
    first.send("a");
    ASSERT_TRUE(testing::eventually([&] { return handled == 3; }));
    Client third(port);
    third.send("o");
    EXPECT_EQ(third.read_all(), "ok");
    // The second connection is the newer one but has been silent longer, since the first sent
    // again after it; so it is the second that is closed.
    EXPECT_EQ(second.read_all(), "");
    first.send(".");
    EXPECT_EQ(first.read_all(), "aa.");
}

TEST_F(LoopbackServer, AHeadThatDoesNotEndInItsTimeGetsTheLateReply) {
    constexpr auto head_time = 300ms;
    ServerLimits limits;
    limits.head_time = head_time;
    limits.late_reply = "late";
    start(limits);
    // Sends nothing until the others are done, and must still be answered: the time for a head
    // starts with its first bytes and not with the connection.
    Client silent(port);
    ASSERT_TRUE(silent.connected());
    Client whole(port);
    whole.send("GET / HTTP/1.1\r\n\r\n");
    // Taken before the trickling client connects, so the measured time cannot come out shorter
    // than the server's own wait.
    const auto began = std::chrono::steady_clock::now();
    Client trickling(port);
    // One line without the blank line that would end the head, so its time runs out.
    trickling.send("GET / HTTP/1.1\r\n");
    EXPECT_EQ(trickling.read_all(), "late");
    EXPECT_GE(std::chrono::steady_clock::now() - began, head_time);
    // A head that ended, and one not begun, have no time of their own.
    whole.send(".");
    EXPECT_EQ(whole.read_all(), "GET / HTTP/1.1\r\n\r\n.");
    silent.send("o");
    EXPECT_EQ(silent.read_all(), "ok");
}

TEST_F(LoopbackServer, AConnectionUnansweredAtTheByteLimitIsClosed) {
    ServerLimits limits;
    limits.request_bytes = 4;
    start(limits);
    Client client(port);
    client.send("unanswered");
    EXPECT_EQ(client.read_all(), "");
    // Ten bytes were sent, but the handler never saw more than the four allowed.
    EXPECT_EQ(longest, 4u);
}

}  // namespace
}  // namespace app_lib::loopback
