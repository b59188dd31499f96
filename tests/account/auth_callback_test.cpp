/*
 * Checks the loopback end of a browser sign-in at three levels: the function that judges the text
 * of one request, the listener that serves real sockets, and the channel that carries the code and
 * state to the waiting side. The listener tests begin with start_listener(), speak raw HTTP to its
 * port through RawClient and read the outcome from the receiver. Most of them finish with
 * expect_the_return(), which shows that whatever came before left the sign-in waiting and still
 * able to complete.
 */
#include <gtest/gtest.h>

#include <thread>

#include <sys/socket.h>
#include <sys/time.h>

#include <fmt/format.h>

#include "account/auth_callback.h"
#include "account/callback_channel.h"
#include "account/callback_response.h"
#include "support/eventually.h"
#include "support/loopback_client.h"
#include "support/trickling_clients.h"

namespace app_lib::account::auth {
namespace {

using namespace std::chrono_literals;

// Finds the name at the start of a header line by the line break before it; the match is
// case-sensitive. The 4 is that line break plus ": ", so for "Connection" the value starts 14
// characters after the match.
std::string header_value(const std::string& response, const std::string& name) {
    const auto at = response.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const auto start = at + name.size() + 4;
    return response.substr(start, response.find("\r\n", start) - start);
}

std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

// Runs each request through answer_callback_request() and checks the status line, whether the wait
// is over, and what reaches the sign-in. "finished" and "callback" are separate: a denial with the
// right state ends the wait with no callback, while a wrong state or Host leaves it running.
TEST(CallbackRequest, OnlyTheSignInsReturnToItsOwnHostEndsIt) {
    struct Case {
        std::string request;
        std::string status_line;
        bool finished;
        std::optional<std::pair<std::string, std::string>> callback;
    };
    const CallbackExpectation expected{52345, "s1"};
    const std::string host = "Host: 127.0.0.1:52345\r\n";
    // Examples from the table: "a+b%21" decodes to "a b!", a stray byte FF becomes U+FFFD (EF BF
    // BD), and "LocalHost" is accepted whatever its case. A Host without the port gets 421, a
    // missing or doubled Host gets 400, and a repeated state gets 400 even when both copies agree.
    const std::vector<Case> cases = {
        {"GET /callback?code=a+b%21&state=s1 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", true,
         std::pair{"a b!", "s1"}},
        {"GET /callback?code=&state=s1 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", true, std::pair{"", "s1"}},
        {"GET   /callback?code=c&state=s1   HTTP/1.1\nhost:  LocalHost:52345 \n\n", "HTTP/1.1 200 OK", true,
         std::pair{"c", "s1"}},
        {"GET /callback?code=%E2%82%AC%FF&state=s1 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", true,
         std::pair{"\xE2\x82\xAC\xEF\xBF\xBD", "s1"}},
        // The service sends the browser back without a code: the sign-in ends without one.
        {"GET /callback?error=denied&state=s1 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", true,
         std::nullopt},
        // Not the sign-in's return: refused, and the wait goes on.
        {"GET /callback?code=c&state=s2 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false, std::nullopt},
        {"GET /callback?code=c HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false, std::nullopt},
        {"GET /callback HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false, std::nullopt},
        {"GET /callback?code=c&state=s1 HTTP/1.1\r\nHost: evil.test:52345\r\n\r\n", "HTTP/1.1 421 Misdirected Request",
         false, std::nullopt},
        {"GET /callback?code=c&state=s1 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "HTTP/1.1 421 Misdirected Request",
         false, std::nullopt},
        {"GET /callback?code=c&state=s1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 421 Misdirected Request", false,
         std::nullopt},
        {"GET /callback?code=c&state=s1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", false, std::nullopt},
        {"GET /callback?code=c&state=s1 HTTP/1.1\r\n" + host + host + "\r\n", "HTTP/1.1 400 Bad Request", false,
         std::nullopt},
        {"GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", false, std::nullopt},
        {"GET /callbackx?code=c&state=s1 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", false, std::nullopt},
        {"POST /callback?code=c&state=s1 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found", false, std::nullopt},
        // What RFC 9112 refuses, and a parameter given twice, are refused, and the wait goes on.
        {"GET\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false, std::nullopt},
        {"GET /callback?code=c&state=s1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false, std::nullopt},
        {"GET /callback?code=c&state=s1 HTTP/1.9\r\n" + host + "\r\n", "HTTP/1.1 505 HTTP Version Not Supported", false,
         std::nullopt},
        {"GET /callback?code=c&state=s1 HTTP/2.0\r\n" + host + "\r\n", "HTTP/1.1 505 HTTP Version Not Supported", false,
         std::nullopt},
        {"GET /callback?code=c&state=s1 HTTP/1.1junk\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false,
         std::nullopt},
        {"GET /callback?code=c&state=s1 http/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false, std::nullopt},
        {"GET /callback?code=c&state=s1 HTTP/1.1 x\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false,
         std::nullopt},
        {"GET /callback?code=c&state=s1 HTTP/1.1\r\n" + host + "Transfer-Encoding : chunked\r\n\r\n",
         "HTTP/1.1 400 Bad Request", false, std::nullopt},
        {"GET /callback?code=c&state=s1 HTTP/1.1\r\n" + host + "X-Note\t: a\r\n\r\n", "HTTP/1.1 400 Bad Request", false,
         std::nullopt},
        {"GET /callback?code=c&state=s1 HTTP/1.1\r\n" + host + "X-Note: a\r\n b\r\n\r\n", "HTTP/1.1 400 Bad Request",
         false, std::nullopt},
        {"GET /callback?code=c&state=s1 HTTP/1.1\r\n" + host + "X-Note\r\n\r\n", "HTTP/1.1 400 Bad Request", false,
         std::nullopt},
        {"GET /callback?code=c&state=s1 HTTP/1.1\r\n" + host + "Content-Type: a/b\r\ncontent-type: a/b\r\n\r\n",
         "HTTP/1.1 400 Bad Request", false, std::nullopt},
        {"GET /callback?state=s1&code=c&state=s1 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false,
         std::nullopt},
        {"GET /callback?state=one&code=c&state=s1 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false,
         std::nullopt},
        {"GET /callback?code=c&state=s1&code=d HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", false,
         std::nullopt},
        {"GET /callback?code=c&state=s1&pad=" + std::string(callback_request_bytes, 'x'),
         "HTTP/1.1 431 Request Header Fields Too Large", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 200));
        // Cuts the text at callback_request_bytes. The last case is longer than that, so what
        // remains of it has no end of head, and it must get 431 instead of no answer.
        const std::optional<CallbackAnswer> answer =
            answer_callback_request(std::string_view(c.request).substr(0, callback_request_bytes), expected);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->response.substr(0, answer->response.find("\r\n")), c.status_line);
        EXPECT_EQ(answer->finished, c.finished);
        EXPECT_EQ(answer->callback.has_value(), c.callback.has_value());
        if (c.callback && answer->callback) {
            EXPECT_EQ(answer->callback->code, c.callback->first);
            EXPECT_EQ(answer->callback->state, c.callback->second);
        }
        EXPECT_EQ(header_value(answer->response, "Content-Length"), std::to_string(body_of(answer->response).size()));
        EXPECT_EQ(header_value(answer->response, "Connection"), "close");
        // The success page must go out exactly when a callback is handed over, so that a refused
        // request does not tell the user it worked.
        const bool connected_page = body_of(answer->response).find("is connected") != std::string::npos;
        EXPECT_EQ(connected_page, c.callback.has_value());
    }
    // Until its head ends, a request is not answered.
    EXPECT_FALSE(answer_callback_request("GET /callback?code=c&state=s1 HTTP/1.1\r\n" + host, expected));
}

TEST(CallbackRequest, ConnectedAnswerIsTheFixedPage) {
    const std::string response = connected_response();
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    ASSERT_EQ(response.substr(0, head.size()), head);
    EXPECT_NE(response.find("\r\nConnection: close\r\n\r\n<!DOCTYPE html>\n<html lang=\"en\">\n"), std::string::npos);
    const std::string page = body_of(response);
    EXPECT_EQ(header_value(response, "Content-Length"), std::to_string(page.size()));
    EXPECT_NE(page.find("    <title>Bransel Flow</title>\n"), std::string::npos);
    EXPECT_NE(page.find("      <h1>Bransel Flow is connected</h1>\n"), std::string::npos);
    EXPECT_NE(page.find("<p>You can close this browser window and return to the desktop app.</p>"), std::string::npos);
    EXPECT_NE(page.find("window.close();\n      setTimeout(() => window.close(), 150);"), std::string::npos);
    EXPECT_NE(page.find("background: linear-gradient(180deg, #f7f8fb 0%, #eef3fb 100%);"), std::string::npos);
    EXPECT_EQ(page.back(), '>');  // no line feed after the last line
    // The cast matters: where char is signed, bytes from 0x80 up are negative and would pass the
    // comparison.
    for (const char c : page) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
}

// A raw client: connects to the loopback port, optionally sends bytes, reads the whole answer
// (what came within five seconds).
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : fd_(testing::connect_loopback(port)) {
        // The limit applies to each recv call, so a listener that does not answer makes read_all()
        // return instead of hanging the test.
        const timeval limit{5, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    bool connected() const { return static_cast<bool>(fd_); }
    void send_text(std::string_view text) {
        // MSG_NOSIGNAL turns a send to a closed connection into an error; without it SIGPIPE would
        // end the whole test program. ASSERT_EQ needs a function returning void and leaves just
        // this one, so the caller goes on.
        ASSERT_EQ(::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    }
    std::string read_all() {
        std::string out;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
            // 0 means that the other side closed, a negative value a timeout or an error; either
            // way, what was gathered so far is returned.
            if (n <= 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    void close_now() { fd_.reset(); }

private:
    UniqueFd fd_;
};

struct StartedListener {
    std::uint16_t port = 0;
    // Optional so that a test can destroy the receiver with reset() while it still holds the port.
    std::optional<CallbackReceiver> receiver;
};

// A listener for the sign-in of the state "st+1".
StartedListener start_listener() {
    auto listener = LoopbackListener::bind();
    EXPECT_TRUE(listener) << listener.error();
    // bind() is given no port, so the number has to be asked for, and before the listener is moved
    // away below.
    auto port = listener->port();
    EXPECT_TRUE(port) << port.error();
    auto channel = callback_channel();
    EXPECT_TRUE(channel);
    StartedListener started{*port, std::move(channel->second)};
    // The sender goes to the listener and the receiver stays with the test, so each side can
    // notice when the other is gone.
    EXPECT_TRUE(spawn_browser_callback_listener(std::move(*listener), "st+1", std::move(channel->first)));
    return started;
}

// A request for `target` with the listener's own Host.
std::string request_for(std::string_view target, std::uint16_t port) {
    return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", target, port);
}

// The plus of "st+1" is sent as %2B, because a bare "+" in a query decodes to a space and the
// state would read "st 1".
constexpr std::string_view the_return = "/callback?code=the-code&state=st%2B1";

// Plays the browser's return; the sign-in gets its code and state.
void expect_the_return(StartedListener& started) {
    RawClient browser(started.port);
    ASSERT_TRUE(browser.connected());
    browser.send_text(request_for(the_return, started.port));
    EXPECT_EQ(browser.read_all(), connected_response());
    // The listener runs on its own thread, so the code may arrive a little after the page; five
    // seconds is the limit, not a delay.
    auto got = started.receiver->wait_for(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->code, "the-code");
    EXPECT_EQ(got->state, "st+1");
}

// Connecting becomes refused once the listener thread has closed its socket.
bool becomes_refused(std::uint16_t port) {
    return testing::eventually([port] { return !RawClient(port).connected(); }, std::chrono::seconds(2));
}

// An idle connection is opened first and kept open, so a listener that served one connection at a
// time would be stuck on it before reaching the icon request.
TEST(CallbackListener, IgnoresIdleAndOtherRequestsThenDeliversTheCallback) {
    auto started = start_listener();
    RawClient idle(started.port);  // a browser's spare connection that never sends anything
    ASSERT_TRUE(idle.connected());
    {
        RawClient empty(started.port);  // connects and closes without a request
        empty.close_now();
    }
    RawClient icon(started.port);
    icon.send_text(request_for("/favicon.ico", started.port));
    EXPECT_EQ(icon.read_all().substr(0, 22), "HTTP/1.1 404 Not Found");
    expect_the_return(started);
    EXPECT_TRUE(becomes_refused(started.port));
    EXPECT_EQ(idle.read_all(), "");  // closed with the listener
}

TEST(CallbackListener, ForeignHostsAndOtherStatesLeaveTheSignInWaiting) {
    auto started = start_listener();
    struct Case {
        std::string request;
        std::string status_line;
    };
    // The first request has no state either, yet gets 421 and not 400: the Host is judged before
    // the query.
    const std::vector<Case> cases = {
        {fmt::format("GET /callback HTTP/1.1\r\nHost: evil.test:{}\r\n\r\n", started.port),
         "HTTP/1.1 421 Misdirected Request"},
        {request_for("/callback?code=x&state=wrong", started.port), "HTTP/1.1 400 Bad Request"},
        {request_for("/callback?code=x", started.port), "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        RawClient other(started.port);
        ASSERT_TRUE(other.connected());
        other.send_text(c.request);
        EXPECT_EQ(other.read_all().substr(0, c.status_line.size()), c.status_line);
    }
    expect_the_return(started);
}

TEST(CallbackListener, TheReturnGetsThroughHundredsOfTricklingConnections) {
    auto started = start_listener();
    const testing::TricklingClients slow(
        started.port, 300,
        fmt::format("GET /callback HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Pad: {}", started.port, std::string(4000, 'a')));
    // Waits until the slow clients have got going, so that the timing below starts under their
    // load.
    ASSERT_TRUE(testing::eventually([&] { return slow.full_rounds() >= 3; }, 10s));
    const auto began = std::chrono::steady_clock::now();
    expect_the_return(started);
    // Two seconds is well under the five that RawClient and wait_for() allow, so a delayed return
    // fails here even if it gets through.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
}

TEST(CallbackListener, CallbackWithoutCodeClosesTheChannel) {
    auto started = start_listener();
    RawClient browser(started.port);
    browser.send_text(request_for("/callback?error=access_denied&state=st%2B1", started.port));
    EXPECT_NE(browser.read_all().find("did not complete"), std::string::npos);
    // The error is Closed rather than TimedOut: the listener ends without sending, and the waiting
    // side learns of it before the five seconds run out.
    auto got = started.receiver->wait_for(5s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), CallbackWaitError::Closed);
}

TEST(CallbackListener, AHeadPastTheLimitIsRefusedAndTheWaitGoesOn) {
    auto started = start_listener();
    RawClient large(started.port);
    // Exactly the bytes read, so that the close leaves none unread.
    const std::string start = "GET /callback?code=c&state=st%2B1&pad=";
    // "start" is 38 characters, so the padding fills the rest up to callback_request_bytes. A
    // close with bytes still unread makes TCP send a reset, which can destroy the answer before
    // the client reads it.
    large.send_text(start + std::string(callback_request_bytes - start.size(), 'x'));
    EXPECT_EQ(large.read_all().substr(0, 46), "HTTP/1.1 431 Request Header Fields Too Large\r\n");
    expect_the_return(started);
}

TEST(CallbackListener, DroppingTheReceiverEndsTheListener) {
    auto started = start_listener();
    RawClient idle(started.port);
    ASSERT_TRUE(idle.connected());
    // The idle connection sends nothing, so the listener has to notice the missing receiver
    // without any request arriving.
    started.receiver.reset();
    EXPECT_TRUE(becomes_refused(started.port));
    EXPECT_EQ(idle.read_all(), "");
}

TEST(CallbackChannel, WaitTimesOutThenValueSentEarlierIsTakenAtOnce) {
    auto channel = callback_channel();
    ASSERT_TRUE(channel);
    auto& [sender, receiver] = *channel;
    auto first = receiver.wait_for(20ms);
    ASSERT_FALSE(first);
    // TimedOut, not Closed, because the sender still exists; the channel stays usable after it.
    EXPECT_EQ(first.error(), CallbackWaitError::TimedOut);
    EXPECT_TRUE(sender.send({"c", "s"}));
    // A wait of zero must still look for a value already sent.
    auto second = receiver.wait_for(0ms);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->code, "c");
}

TEST(CallbackChannel, SendAfterReceiverGoneFails) {
    auto channel = callback_channel();
    ASSERT_TRUE(channel);
    // Moved out so that it outlives the receiver, which is destroyed at the end of the block
    // below.
    CallbackSender sender = std::move(channel->first);
    { CallbackReceiver gone = std::move(channel->second); }
    EXPECT_FALSE(sender.send({"c", "s"}));
}

}  // namespace
}  // namespace app_lib::account::auth
