/*
 * Sends feedback through the command against a local HTTP server that plays the webhook, then
 * checks the text limits, the exact JSON posted, the wait between sends and the error texts. The
 * fixture's server answers with whatever status currently holds, and its senders take their time
 * from now, so a test steers both without real waiting. The plain tests instead use senders whose
 * URL is empty, comes from the build, or points at a server that is gone. make_state supplies the
 * dictation history, from which the posted count and number of days are derived.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "account/feedback.h"
#include "base/build_settings.h"
#include "base/rfc3339.h"
#include "fakes/local_http_server.h"

namespace app_lib::account::feedback {
namespace {

using fakes::LocalHttpServer;

constexpr const char* webhook_path = "/api/webhooks/1234/secret-webhook-token";
constexpr std::uint64_t start_secs = 1'800'000'000;  // 2027-01-15

// Apart from their timestamps the entries are identical, so a test varies only what the posted
// count and days depend on. The list is taken by value so that each string can be moved into its
// entry.
store::state::SharedState make_state(std::vector<std::string> timestamps) {
    std::vector<store::state::TranscriptionEntry> history;
    for (auto& t : timestamps) history.push_back({"dictated words", std::move(t), 2, 10, 10, false});
    return store::state::SharedState(
        store::state::AppState(store::state::Settings{}, store::state::AuthState{}, {}, {}, std::move(history)));
}

// The cast keeps the sum signed, since start_secs is unsigned and most offsets are negative:
// stamp(-60) is one minute before the start time, and stamp(36 * 3600) is a day and a half after
// it.
std::string stamp(std::int64_t offset_secs) {
    const auto t = std::chrono::system_clock::time_point(
        std::chrono::seconds(static_cast<std::int64_t>(start_secs) + offset_secs));
    return rfc3339::format_utc(t);
}

class FeedbackWebhook : public ::testing::Test {
protected:
    void SetUp() override {
        // The status is read when a request arrives, not when the route is set up, so a test can
        // change the next answer at any point. It is atomic because the sending call blocks for
        // the answer while another thread runs this handler.
        webhook.server().Post(webhook_path,
                              [this](const httplib::Request&, httplib::Response& res) { res.status = status.load(); });
        webhook.start();
    }
    Sender make_sender() {
        // The clock lambda captures the fixture, so a sender must not outlive the test that made
        // it.
        return Sender(Sender::Config{webhook.url(webhook_path), "help@example.test", [this] { return now.load(); }});
    }

    LocalHttpServer webhook;
    std::atomic<int> status{204};
    std::atomic<std::uint64_t> now{start_secs};
};

TEST(FeedbackText, IsTrimmedAndLimitedBeforeAnythingElse) {
    // With no URL nothing can be posted, so the error shows how far a text got: not_configured
    // means that it passed the checks on its length.
    Sender off(Sender::Config{"", "help@example.test"});
    auto shared = make_state({});
    const std::string not_configured = "Feedback is not configured in this build. Email help@example.test.";
    // 1000 characters make 3000 bytes. The text still passes the limit of 2000, which therefore
    // counts characters and not bytes.
    std::string gujarati;
    for (int i = 0; i < 1000; ++i) gujarati += "\xE0\xAA\x97";  // three bytes each
    // Blanks at the ends are dropped before counting: the third text has 2004 characters as given
    // and 2000 once trimmed, which is just allowed, while 2001 letters are one too many. A text of
    // blanks alone counts as empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Feedback text cannot be empty."},
        {" \n\t \n", "Feedback text cannot be empty."},
        {"  " + std::string(2000, 'a') + " \n", not_configured},
        {std::string(2001, 'a'), "Feedback text cannot exceed 2000 characters."},
        {gujarati, not_configured},
        {"fine", not_configured},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.size());
        auto sent = send_feedback_command(off, text, shared);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), expected);
    }
}

TEST(FeedbackText, BuildWithoutWebhookNamesTheSupportAddress) {
    auto shared = make_state({});
    auto sent = send_feedback_command(Sender::program(), "hello", shared);
    // Whether a URL was built in decides the outcome, so the expected text applies only to a build
    // without one.
    if (std::string(build::feedback_webhook_url).empty()) {
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(),
                  std::string("Feedback is not configured in this build. Email ") + build::support_email + ".");
    }
}

TEST_F(FeedbackWebhook, PostsTheExactMessage) {
    auto sender = make_sender();
    // The older entry is 2 days and 23 hours old, 255600 seconds, and whole days are counted:
    // 255600 / 86400 gives 2. The newer entry alone would give 0.
    auto shared = make_state({stamp(-(2 * 86400 + 23 * 3600)), stamp(-60)});
    ASSERT_TRUE(send_feedback_command(sender, "  Great app,\n \"thanks\"  ", shared));
    const auto got = webhook.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].headers.find("Content-Type")->second, "application/json");
    // The body is compared as text, so the order of the keys counts, and it is alphabetical within
    // each object. The line break and quotes inside the message survive trimming and appear
    // escaped. os_text() is spliced in because its value depends on the machine.
    EXPECT_EQ(got[0].body, R"({"embeds":[{"color":15775523,"description":"Great app,\n \"thanks\"","fields":[)"
                           R"({"inline":true,"name":"Version","value":"1.2.5"},)"
                           R"({"inline":true,"name":"OS","value":")" +
                               os_text() +
                               R"("},)"
                               R"({"inline":true,"name":"Dictations","value":"2"},)"
                               R"({"inline":true,"name":"Days since install","value":"2 days"}],)"
                               R"("title":"Bransel TTS Feedback"}]})");
}

TEST_F(FeedbackWebhook, DaysSinceTheOldestDictation) {
    // An unreadable timestamp gives no age but still counts as a dictation. One second short of a
    // day is 0 days. 36 hours ahead is -1.5 days, which becomes -1, where rounding down would give
    // -2.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "unknown"},
        {{"not a time"}, "unknown"},
        {{stamp(-86399)}, "0 days"},
        {{stamp(-(40 * 86400))}, "40 days"},
        {{stamp(36 * 3600)}, "-1 days"},  // a clock set back: toward zero
    };
    for (const auto& [history, days] : cases) {
        auto sender = make_sender();  // a fresh sender has no wait
        auto shared = make_state(history);
        ASSERT_TRUE(send_feedback_command(sender, "x", shared));
        // The server keeps the requests of all rounds, so the last one belongs to this case.
        const auto body = json::Json::parse(webhook.received().back().body);
        const auto& fields = body["embeds"][0]["fields"];
        EXPECT_EQ(fields[2]["value"], std::to_string(history.size()));
        EXPECT_EQ(fields[3]["value"], days);
    }
}

TEST_F(FeedbackWebhook, WaitsFiveMinutesAfterASuccessOnly) {
    auto sender = make_sender();
    auto shared = make_state({});
    ASSERT_TRUE(send_feedback_command(sender, "first", shared));
    // Ten seconds into a wait of 300 leave the 290 that the error names. The refused text never
    // reaches the server, so the count stays at one.
    now += 10;
    auto early = send_feedback_command(sender, "second", shared);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "Please wait 290 more second(s) before sending feedback again.");
    EXPECT_EQ(webhook.received().size(), 1u);
    // This brings the clock to exactly 300 seconds after the first success, and the wait is
    // already over at that point.
    now += 290;
    ASSERT_TRUE(send_feedback_command(sender, "third", shared));

    // Moves past the wait that the third message began, so the next errors come from the server's
    // answer.
    now += 1000;
    status = 429;
    auto refused = send_feedback_command(sender, "fourth", shared);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Discord returned an error: 429 Too Many Requests");
    // 499 has no standard reason phrase, which shows what the error text holds in that case.
    status = 499;
    EXPECT_EQ(send_feedback_command(sender, "fourth", shared).error(),
              "Discord returned an error: 499 <unknown status code>");
    status = 200;
    EXPECT_TRUE(send_feedback_command(sender, "fifth", shared));  // a failure starts no wait
    // First, third, both tries of the fourth and fifth were posted; only the second was held back.
    EXPECT_EQ(webhook.received().size(), 5u);
}

TEST(FeedbackUnreachable, FailureNeverNamesTheWebhook) {
    std::string url;
    {
        // The server lives only for this block. Its URL stays well formed, but nothing listens
        // there when the message is sent.
        LocalHttpServer gone;
        url = gone.url(webhook_path);
    }
    Sender sender(Sender::Config{url, "help@example.test"});
    auto shared = make_state({});
    auto sent = send_feedback_command(sender, "hello", shared);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().rfind("Failed to send feedback: ", 0), 0u) << sent.error();
    // The token and the whole URL are looked for separately, since an error could quote just the
    // path.
    EXPECT_EQ(sent.error().find("secret-webhook-token"), std::string::npos) << sent.error();
    EXPECT_EQ(sent.error().find(url), std::string::npos) << sent.error();
}

}  // namespace
}  // namespace app_lib::account::feedback
