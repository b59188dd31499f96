/*
 * Exercises the HTTP client against a local server that answers slowly, endlessly, with redirects
 * or with errors. send collects a whole answer and treats any status as a result, while stream
 * passes chunks to a callback and turns statuses such as 404 and 302 into errors. Handlers are
 * registered before the server starts. Where one must hang, a Gate holds it until the client has
 * given up, and the test opens the gate before its checks.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/http.h"
#include "fakes/local_http_server.h"
#include "support/results.h"

namespace app_lib::http {
namespace {

using fakes::LocalHttpServer;
using namespace std::chrono_literals;

// Holds a server handler until the test lets it go (or a generous bound passes).
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate handles spurious wakeups and an open() that came first. After 10 seconds
        // the handler goes on anyway, so a failing test cannot hang forever.
        cv_.wait_for(lock, 10s, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

Request make_request(std::string method, std::string url) {
    Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    return r;
}

StreamRequest make_stream(std::string url, std::function<bool(std::string_view)> on_data) {
    StreamRequest r;
    r.url = std::move(url);
    r.on_data = std::move(on_data);
    return r;
}

TEST(HttpSend, PostsBodyAndHeadersAndAnswersAnyStatus) {
    LocalHttpServer srv;
    srv.server().Post("/made", [](const httplib::Request&, httplib::Response& res) {
        res.status = 201;
        res.set_content("created", "text/plain");
    });
    srv.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/made"); });
    srv.start();

    auto post = make_request("POST", srv.url("/made"));
    post.headers = {{"Content-Type", "application/json"}};
    post.body = R"({"a":"b"})";
    auto made = send(post);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->status, 201);
    EXPECT_EQ(made->body, "created");

    auto moved = send(make_request("GET", srv.url("/moved")));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->status, 302);

    const auto got = srv.received();
    ASSERT_EQ(got.size(), 2u);  // the redirect was not followed
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].body, R"({"a":"b"})");
    EXPECT_EQ(got[0].headers.find("Content-Type")->second, "application/json");
    // No credentials were set on the request, so none may be sent.
    EXPECT_EQ(got[0].headers.count("Authorization"), 0u);
}

TEST(HttpSend, TotalTimeoutAndRefusedConnectionAreErrors) {
    // Declared before the server so that it outlives it; the handler holds a reference to the
    // gate.
    Gate gate;
    LocalHttpServer srv;
    srv.server().Post("/slow", [&](const httplib::Request&, httplib::Response& res) {
        gate.wait();
        res.set_content("late", "text/plain");
    });
    srv.start();
    auto request = make_request("POST", srv.url("/slow"));
    request.total_timeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    auto slow = send(request);
    // Opened before the assertion, because a failed ASSERT returns at once and would leave the
    // handler waiting out its bound.
    gate.open();
    ASSERT_FALSE(slow);
    EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();
    // The gate alone would hold the answer for 10 seconds, so finishing within 5 shows that the
    // client's own timeout ended the call.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    std::string closed_url;
    {
        LocalHttpServer gone;
        // The server is destroyed at the end of this block, so nothing answers at the address when
        // the request is made.
        closed_url = gone.url("/x");
    }
    auto refused = send(make_request("GET", closed_url));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
}

TEST(HttpSend, AnAnswerPastItsBoundStopsThere) {
    LocalHttpServer srv;
    srv.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        // The provider never signals an end, and a chunked answer declares no length, so the
        // client can only find the excess by counting what arrives. The default bound of 8388608
        // bytes is reached after 128 chunks of 64 KiB.
        res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            const std::string chunk(64 * 1024, 'x');
            return sink.write(chunk.data(), chunk.size());
        });
    });
    srv.server().Get("/thousand", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1000, 'x'), "text/plain");
    });
    srv.start();

    long status = 0;
    auto endless = make_request("GET", srv.url("/endless"));
    endless.total_timeout = 10s;
    endless.final_status = &status;
    const auto started = std::chrono::steady_clock::now();
    const auto refused = send(endless);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the answer is longer than 8388608 bytes");
    // The status is reported through the pointer even though send fails and returns no answer.
    EXPECT_EQ(status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    auto thousand = make_request("GET", srv.url("/thousand"));
    // The bound is inclusive: 1000 bytes pass at 1000 and fail at 999.
    thousand.max_body_bytes = 1000;
    const auto whole = send(thousand);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->body.size(), 1000u);
    thousand.max_body_bytes = 999;
    EXPECT_EQ(testing::error_of(send(thousand)), "the answer is longer than 999 bytes");
}

TEST(HttpSend, RefusesOtherSchemes) { EXPECT_FALSE(send(make_request("GET", "file:///etc/hostname"))); }

TEST(HttpStream, DeliversBodyInOrderWithProgress) {
    std::string payload;
    for (int i = 0; i < 50'000; ++i) payload += static_cast<char>('a' + i % 26);
    LocalHttpServer srv;
    srv.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(payload, "application/octet-stream");
    });
    srv.start();

    std::string got;
    std::uint64_t last_received = 0;
    std::optional<std::uint64_t> last_total;
    auto request = make_stream(srv.url("/file"), [&](std::string_view chunk) {
        got.append(chunk);
        return true;
    });
    request.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        // Progress is a running total, so it may never go backwards.
        EXPECT_GE(received, last_received);
        last_received = received;
        last_total = total;
    };
    auto st = stream(request);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(got, payload);
    EXPECT_EQ(last_received, payload.size());
    // The server declares the length of this body, so the optional total must be filled in.
    EXPECT_EQ(last_total, payload.size());
}

TEST(HttpStream, FailuresAreErrorsAndDeliverNoErrorBody) {
    LocalHttpServer srv;
    srv.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    srv.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://127.0.0.1:1/elsewhere");
    });
    srv.server().Get("/data", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(10'000, 'x'), "application/octet-stream");
    });
    srv.start();

    bool delivered = false;
    auto on_data = [&](std::string_view) {
        delivered = true;
        return true;
    };
    auto missing = stream(make_stream(srv.url("/missing"), on_data));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("HTTP 404"), std::string::npos) << missing.error();

    auto moved = stream(make_stream(srv.url("/moved"), on_data));
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().find("HTTP 302"), std::string::npos) << moved.error();
    // Following is opt-in, and then only to https.
    auto follow = make_stream(srv.url("/moved"), on_data);
    follow.max_redirects = 3;
    EXPECT_FALSE(stream(follow));
    // Covers all three requests above, so it has to come before the /data requests, whose
    // callbacks are meant to run.
    EXPECT_FALSE(delivered);

    // A callback that returns false stops the transfer, and that counts as a failure. A thrown
    // exception must not leave stream; its message becomes the error.
    EXPECT_FALSE(stream(make_stream(srv.url("/data"), [](std::string_view) { return false; })));
    auto thrown =
        stream(make_stream(srv.url("/data"), [](std::string_view) -> bool { throw std::runtime_error("disk full"); }));
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "disk full");
}

TEST(HttpStream, StalledTransferFails) {
    Gate gate;
    LocalHttpServer srv;
    srv.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        // Promises 1000 bytes, sends 100 and then goes silent with the connection still open, so
        // the client sees neither an end nor a disconnect.
        res.set_content_provider(1000, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(std::string(100, 'x').data(), 100);
            gate.wait();
            return false;
        });
    });
    srv.start();
    std::uint64_t got = 0;
    auto request = make_stream(srv.url("/stall"), [&](std::string_view chunk) {
        got += chunk.size();
        return true;
    });
    request.stall_timeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    auto st = stream(request);
    gate.open();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().find("no data received"), std::string::npos) << st.error();
    // What arrived before the stall has already been delivered, so a caller must expect partial
    // data along with the error.
    EXPECT_EQ(got, 100u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(HttpStatusText, StandardReasonPhrases) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    // For a code without a known phrase, status_text gives the bare number, while
    // status_description says that it is unknown.
    EXPECT_EQ(status_text(599), "599");
    EXPECT_EQ(status_description(404), "404 Not Found");
    EXPECT_EQ(status_description(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace app_lib::http
