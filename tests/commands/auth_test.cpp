/*
 * Runs the account commands end to end against a local fake account service, with fakes for the
 * keyring and the hotkey listener. A sign-in opens a callback listener, the test plays the browser
 * that returns to it, and completing the sign-in exchanges the code for tokens. The tests then
 * compare four places that have to agree: the state in memory, the saved auth state, the keyring
 * and the events sent. Further tests cover cancelling, overlapping and failing refreshes, retries,
 * failed saves, and the repair of stored state at start-up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <regex>
#include <thread>

#include <httplib.h>

#include "account/auth_callback.h"
#include "account/token_store.h"
#include "base/form.h"
#include "commands/auth.h"
#include "commands/dispatch.h"
#include "fakes/command_context.h"
#include "fakes/fake_account_service.h"
#include "fakes/fake_secret_store.h"
#include "fakes/local_http_server.h"
#include "store/gate.h"
#include "store/settings.h"
#include "support/data_dir_fixture.h"
#include "support/eventually.h"
#include "support/results.h"

namespace app_lib::commands {
namespace {

using namespace std::chrono_literals;
using fakes::FakeAccountService;
using store::state::AuthState;
using store::state::AuthStatus;
using testing::error_of;

// Most waits with this limit have their browser return already waiting, so it runs out only when
// something is broken.
constexpr auto short_wait = 3s;

// Gives each test its own service, keyring and command context. The helpers go through the real
// commands and the real callback listener, so a test can stop a sign-in at any stage and look at
// what is stored.
class AuthCommands : public testing::DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        // Replaces the context's secret store with the fake that the tests inspect and make fail.
        h.platform.secret_store = secrets;
        // Onboarded: a re-sync of a signed-in account asks the listener to run.
        h.state->with([&](auto& s) { s.settings.onboarding_complete = true; });
    }

    // The sign-in page's query pairs.
    std::map<std::string, std::string> page_query(const std::string& url) {
        std::map<std::string, std::string> out;
        // A repeated key keeps its last value. In a URL without "?", find gives npos, and adding 1
        // wraps to 0, so the whole text is parsed.
        for (auto& [k, v] : form::parse(url.substr(url.find('?') + 1))) out[k] = v;
        return out;
    }

    // Plays the browser: the service sends it to the callback with a code and a state.
    httplib::Result browse_back(const std::string& page_url, const std::string& query) {
        const std::string callback = page_query(page_url)["callback"];
        const std::string prefix = "http://127.0.0.1:";
        EXPECT_EQ(callback.rfind(prefix, 0), 0u) << callback;
        // stoi stops at the first character that is not a digit, so "40123/callback" gives 40123.
        // The comparison below then shows that nothing but /callback follows the port.
        const int port = std::stoi(callback.substr(prefix.size()));
        EXPECT_EQ(callback, prefix + std::to_string(port) + "/callback");
        httplib::Client browser("127.0.0.1", port);
        return browser.Get("/callback?" + query);
    }

    // Whether the sign-in page's callback listener stops taking connections within two seconds.
    bool listener_closes(const std::string& page_url) {
        httplib::Client browser("127.0.0.1", std::stoi(page_query(page_url)["callback"].substr(17)));
        browser.set_connection_timeout(2s);
        // A path the listener answers with 404 and goes on listening.
        return testing::eventually([&] { return !browser.Get("/"); }, 2s);
    }

    bool retry_pending() const { return h.ctx.session_refresh->retry_pending(); }

    // Returns the stored text as it is, so comparisons with it also fix the JSON's key order and
    // spacing.
    std::optional<std::string> keyring() const {
        return secrets->secret(account::auth::token_service, account::auth::token_account);
    }

    // Whether a refresh on a worker stores the tokens "access-9" and "refresh-9" within `limit` and
    // ends, so that it is over before the context goes.
    bool renewed_by_a_worker(std::chrono::milliseconds limit) const {
        SessionRefresh& refresh = *h.ctx.session_refresh;
        return testing::eventually(
                   [&] { return keyring() == R"({"accessToken":"access-9","refreshToken":"refresh-9"})"; }, limit) &&
               testing::eventually([&] { return !refresh.refreshing(); }, limit);
    }

    AuthState stored_auth() const { return store::settings::load_auth_state(); }

    // Leaves the context signed in with the tokens of a fresh exchange. A failed ASSERT returns
    // only from this helper, so the calling test would run on.
    void sign_in() {
        auto started = begin_browser_auth(h.ctx);
        ASSERT_TRUE(started) << started.error();
        auto state_value = page_query(started->url)["state"];
        // The callback holds the browser's return until complete_browser_auth collects it, so no
        // second thread is needed.
        ASSERT_TRUE(browse_back(started->url, "code=c0de&state=" + state_value));
        auto adopted = complete_browser_auth(h.ctx, short_wait);
        ASSERT_TRUE(adopted) << adopted.error();
    }

    std::size_t count(const std::string& event) const {
        std::size_t n = 0;
        for (const auto& name : h.events.names()) n += name == event ? 1 : 0;
        return n;
    }

    // Checks that a lock reached memory, disk and the page, and that no sign-in is left pending.
    // It reads the last two events, so call it before anything else sends one. The hotkey has to
    // be reported idle before the page hears of the lock.
    void expect_locked_after_event() {
        const auto auth = get_auth_state(h.ctx);
        EXPECT_EQ(auth, AuthState::locked("device-1"));
        EXPECT_EQ(stored_auth(), AuthState::locked("device-1"));
        EXPECT_FALSE(h.state->with([](auto& s) { return s.pending_browser_auth; }));
        const auto sent = h.events.sent();
        // Guards the index below, since size() - 2 would wrap with fewer than two events.
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[sent.size() - 2].first, "hotkey-status");
        EXPECT_EQ(sent[sent.size() - 2].second, "idle");
        EXPECT_EQ(sent.back().first, "auth-state-changed");
        EXPECT_EQ(sent.back().second, store::state::to_json(AuthState::locked("device-1")));
    }

    // Members are built in this order and destroyed in reverse. The variable needs the service's
    // address, and the context goes first, while the service and the keyring still exist.
    FakeAccountService service;
    // The added slash has to be dropped again by the code under test: the sign-in address is
    // expected with a single slash after the host.
    testing::ScopedEnv base{"BRANSEL_AUTH_BASE_URL", service.base_url() + "/"};
    std::shared_ptr<fakes::FakeSecretStore> secrets = std::make_shared<fakes::FakeSecretStore>();
    testing::CommandContext h{testing::fresh_state()};
    // Counts how often the hotkey listener was told to stop. A lock does this once, and a refresh
    // that keeps the session does not.
    int stops() const { return h.fake_hotkey.count("stop"); }
    // Counts the requests to have the listener running, one for each session adopted.
    int syncs() const { return h.fake_hotkey.count("ensure"); }
};

// The page tells the two refusals apart by these words.
TEST(AuthGateWords, TheGatesRefusalsAreThePagesWords) {
    const auto now = std::chrono::system_clock::now();
    AuthState signed_in = AuthState::locked("d");
    signed_in.status = AuthStatus::Authenticated;
    AuthState lapsed = signed_in;
    // Only the expiry differs from signed_in, so it alone turns the answer into session_expired.
    lapsed.expires_at = "2000-01-01T00:00:00Z";
    EXPECT_EQ(auth_error_for_state(AuthState::locked("d"), now), "auth_required");
    EXPECT_EQ(auth_error_for_state(lapsed, now), "session_expired");
    EXPECT_EQ(auth_error_for_state(signed_in, now), std::nullopt);
}

TEST_F(AuthCommands, BrowserSignInRefreshAndLogoutEndToEnd) {
    auto started = begin_browser_auth(h.ctx);
    ASSERT_TRUE(started) << started.error();
    // The callback address is percent-encoded, because it travels as one value inside the query.
    EXPECT_EQ(started->url.rfind(service.base_url() + "/desktop-auth/start?callback=http%3A%2F%2F127.0.0.1%3A", 0), 0u)
        << started->url;
    auto query = page_query(started->url);
    // The pattern is that of a version 4 UUID: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(query["state"],
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(query["deviceId"], "device-1");
    EXPECT_EQ(query["appVersion"], "1.2.5");
    EXPECT_EQ(get_auth_state(h.ctx).status, AuthStatus::Authenticating);
    EXPECT_EQ(get_auth_state(h.ctx).entitlement_status, "pending");
    EXPECT_EQ(stored_auth().status, AuthStatus::Authenticating);
    EXPECT_EQ(h.events.names(), std::vector<std::string>{"auth-state-changed"});
    // One sign-in at a time: a second start is refused and leaves the pending one usable, as the
    // steps below show.
    EXPECT_EQ(error_of(begin_browser_auth(h.ctx)), "auth_in_progress");

    // The browser comes back before complete_browser_auth is called: the callback waits.
    auto page = browse_back(started->url, "code=one%2Btime&state=" + query["state"]);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Bransel Flow is connected"), std::string::npos);

    auto adopted = complete_browser_auth(h.ctx, short_wait);
    ASSERT_TRUE(adopted) << adopted.error();
    // Parses the state out of the body the fake service sends, so the comparisons cover the whole
    // state and not just its status.
    const AuthState granted = *store::state::from_json_text<AuthState>(json::to_compact(
        json::Json::parse(FakeAccountService::session_body("access-1", "refresh-1", "device-1"))["authState"]));
    EXPECT_EQ(*adopted, granted);
    EXPECT_EQ(get_auth_state(h.ctx), granted);
    EXPECT_EQ(stored_auth(), granted);
    EXPECT_FALSE(h.state->with([](auto& s) { return s.pending_browser_auth; }));
    EXPECT_EQ(keyring(), R"({"accessToken":"access-1","refreshToken":"refresh-1"})");
    auto exchange = service.received("/api/desktop/exchange");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0].body, R"({"code":"one+time","deviceId":"device-1","appVersion":"1.2.5"})");
    // One event for the start of the sign-in and one for its completion.
    EXPECT_EQ(count("auth-state-changed"), 2u);
    EXPECT_EQ(h.events.sent().back().second, store::state::to_json(granted));
    EXPECT_EQ(syncs(), 1);
    EXPECT_EQ(error_of(begin_browser_auth(h.ctx)), "already_authenticated");
    // Completing consumed the pending sign-in, so there is nothing left to wait for.
    EXPECT_EQ(error_of(complete_browser_auth(h.ctx, short_wait)), "auth_not_started");

    // The session was granted a moment ago and is still valid, but the command asks the service
    // all the same.
    auto renewed = refresh_auth_session(h.ctx);
    ASSERT_TRUE(renewed) << renewed.error();
    auto refresh = service.received("/api/desktop/refresh");
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].body, R"({"refreshToken":"refresh-1","deviceId":"device-1"})");
    // A refresh replaces both tokens, so the logout below has to send refresh-2 and not the token
    // from the exchange.
    EXPECT_EQ(keyring(), R"({"accessToken":"access-2","refreshToken":"refresh-2"})");
    EXPECT_EQ(syncs(), 2);

    auto out = logout_auth(h.ctx);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, AuthState::locked("device-1"));
    auto logout = service.received("/api/desktop/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0].body, R"({"refreshToken":"refresh-2"})");
    EXPECT_FALSE(keyring());
    EXPECT_EQ(stops(), 1);
    expect_locked_after_event();

    const std::string log = log_text();
    EXPECT_NE(log.find("Started desktop browser auth for device device-1"), std::string::npos);
    EXPECT_NE(log.find("Desktop browser auth completed: signed in on device device-1 (entitlement active)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Desktop app locked: user initiated logout"), std::string::npos);
    // The log may name the device and the entitlement but must hold no token and no sign-in code,
    // whether decoded or as it came in the URL.
    for (const char* secret : {"access-1", "refresh-1", "access-2", "refresh-2", "one+time", "one%2Btime"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(AuthCommands, BrowserThatNeverReturnsTimesOutAndLocks) {
    auto started = begin_browser_auth(h.ctx);
    ASSERT_TRUE(started);
    // No browser returns in this test, so the limit is kept short.
    auto answer = complete_browser_auth(h.ctx, 50ms);
    EXPECT_EQ(error_of(answer), "auth_timeout");
    expect_locked_after_event();
    EXPECT_NE(log_text().find("Desktop app locked: browser auth timed out"), std::string::npos);
    EXPECT_TRUE(service.received().empty());  // no tokens: no sign-out request
    EXPECT_EQ(error_of(complete_browser_auth(h.ctx, 50ms)), "auth_not_started");
    EXPECT_TRUE(listener_closes(started->url));  // gone with the sign-in
}

TEST_F(AuthCommands, ASignInOvertakenBySignOutAndANewSignInNeitherLocksNorListens) {
    auto first = begin_browser_auth(h.ctx);
    ASSERT_TRUE(first);
    // The wait blocks, so it needs its own thread while this one signs out and starts again.
    auto first_wait = std::async(std::launch::async, [&] { return complete_browser_auth(h.ctx, 3s); });
    // The waiting command takes the receiver out of the pending sign-in, so an empty receiver
    // shows that the wait has begun.
    ASSERT_TRUE(
        testing::eventually([&] { return h.state->with([](auto& s) { return !s.pending_browser_auth->receiver; }); }));
    // Holding the first sign-in keeps its wait asleep past the sign-out, until the new sign-in has begun.
    auto held = h.state->with([](auto& s) { return s.pending_browser_auth; });
    // Signing out clears the pending sign-in, which is why the next start is not refused as
    // auth_in_progress.
    ASSERT_TRUE(logout_auth(h.ctx));
    auto second = begin_browser_auth(h.ctx);
    ASSERT_TRUE(second) << second.error();
    // The first wait now wakes to find another sign-in pending. It has to answer for its own
    // attempt and leave the newer one alone.
    held.reset();
    EXPECT_EQ(error_of(first_wait.get()), "auth_cancelled");
    // Had the first wait locked the app on its way out, the status would no longer be
    // Authenticating.
    EXPECT_EQ(get_auth_state(h.ctx).status, AuthStatus::Authenticating);

    ASSERT_TRUE(browse_back(second->url, "code=c0de&state=" + page_query(second->url)["state"]));
    auto adopted = complete_browser_auth(h.ctx, short_wait);
    ASSERT_TRUE(adopted) << adopted.error();
    EXPECT_TRUE(listener_closes(first->url));  // a late browser return there signs nobody in
    EXPECT_EQ(get_auth_state(h.ctx).status, AuthStatus::Authenticated);
    EXPECT_EQ(stored_auth().status, AuthStatus::Authenticated);
    EXPECT_TRUE(keyring());
}

TEST_F(AuthCommands, CancellingTheSignInEndsTheWaitAtOnceAndClosesTheListener) {
    auto started = begin_browser_auth(h.ctx);
    ASSERT_TRUE(started) << started.error();
    // No limit is passed, so the command's own default applies and the quick end below has to come
    // from the cancel.
    auto waiting = std::async(std::launch::async, [this] { return complete_browser_auth(h.ctx); });
    // Cancelling before the wait has taken the receiver would test a different path.
    ASSERT_TRUE(testing::eventually([&] {
        store::state::Lock locked(*h.state);
        return locked->pending_browser_auth && !locked->pending_browser_auth->receiver;
    }));
    // Taken before the cancel, so the measured time covers the command and the end of the wait
    // together.
    const auto began = std::chrono::steady_clock::now();
    const auto cancelled = cancel_browser_auth(h.ctx);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(*cancelled, AuthState::locked("device-1"));
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(error_of(waiting.get()), "auth_cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    EXPECT_TRUE(listener_closes(started->url));
    expect_locked_after_event();
    EXPECT_NE(log_text().find("Desktop app locked: browser auth cancelled by the user"), std::string::npos);
    // Neither an exchange nor a sign-out is sent, since this sign-in never held tokens.
    EXPECT_TRUE(service.received().empty());

    // With no sign-in in progress there is nothing to cancel.
    const auto sent = h.events.sent().size();
    // Answers with the current state and sends no event, so a late cancel does not disturb the
    // page.
    EXPECT_EQ(cancel_browser_auth(h.ctx), AuthState::locked("device-1"));
    EXPECT_EQ(h.events.sent().size(), sent);
}

TEST_F(AuthCommands, ASignInWithAnInvalidServiceAddressSaysSoAndStartsNothing) {
    // Overrides the fixture's address until the end of this test. The value lacks a scheme.
    const testing::ScopedEnv typo("BRANSEL_AUTH_BASE_URL", "accounts.example.test");
    const auto started = begin_browser_auth(h.ctx);
    ASSERT_FALSE(started);
    EXPECT_EQ(
        started.error(),
        "invalid_auth_base_url: BRANSEL_AUTH_BASE_URL is not an http or https address: \"accounts.example.test\"");
    // The address is checked before anything changes, so there is no lock to announce and no
    // pending sign-in to clear.
    EXPECT_EQ(get_auth_state(h.ctx), AuthState::locked("device-1"));
    EXPECT_FALSE(h.state->with([](auto& s) { return s.pending_browser_auth; }));
    EXPECT_TRUE(h.events.sent().empty());
    EXPECT_NE(log_text().find("Desktop browser auth not started: invalid_auth_base_url: BRANSEL_AUTH_BASE_URL is not"),
              std::string::npos);
}

TEST_F(AuthCommands, AReturnWithoutACodeLocksWithoutExchange) {
    auto started = begin_browser_auth(h.ctx);
    ASSERT_TRUE(started) << started.error();
    // The state matches, so this is the return the sign-in waits for. Having no code, it ends the
    // attempt, whereas a wrong state would leave it waiting.
    ASSERT_TRUE(browse_back(started->url, "error=access_denied&state=" + page_query(started->url)["state"]));
    EXPECT_EQ(error_of(complete_browser_auth(h.ctx, short_wait)), "auth_cancelled");
    expect_locked_after_event();
    EXPECT_NE(log_text().find("Desktop app locked: browser auth channel closed"), std::string::npos);
    EXPECT_TRUE(service.received("/api/desktop/exchange").empty());
}

TEST_F(AuthCommands, AForeignHostOrAnotherStateLeavesTheSignInWaitingForItsReturn) {
    auto started = begin_browser_auth(h.ctx);
    ASSERT_TRUE(started) << started.error();
    const std::string state_value = page_query(started->url)["state"];
    // Waits in the background through both refused requests, so a listener that gave up on either
    // would end this wait early.
    auto waiting = std::async(std::launch::async, [this] { return complete_browser_auth(h.ctx, short_wait); });
    const int port = std::stoi(page_query(started->url)["callback"].substr(17));
    httplib::Client page("127.0.0.1", port);
    // The state is correct here and only the Host header is foreign, so the 421 can come from the
    // host check alone.
    const auto foreign =
        page.Get("/callback?code=c&state=" + state_value, {{"Host", "evil.test:" + std::to_string(port)}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 421);
    // Here the host is right and the state is one character too long, which gives 400 instead.
    const auto mismatched = browse_back(started->url, "code=c&state=" + state_value + "x");
    ASSERT_TRUE(mismatched);
    EXPECT_EQ(mismatched->status, 400);
    EXPECT_EQ(get_auth_state(h.ctx).status, AuthStatus::Authenticating);

    const auto returned = browse_back(started->url, "code=the-code&state=" + state_value);
    ASSERT_TRUE(returned);
    EXPECT_EQ(returned->status, 200);
    const auto adopted = waiting.get();
    ASSERT_TRUE(adopted) << adopted.error();
    EXPECT_EQ(adopted->status, AuthStatus::Authenticated);
    const auto exchange = service.received("/api/desktop/exchange");
    // A single exchange with "the-code" shows that the code "c" of the two refused requests was
    // not used.
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0].body, R"({"code":"the-code","deviceId":"device-1","appVersion":"1.2.5"})");
}

TEST_F(AuthCommands, FailedExchangeOrTokenStoreLocksAndAllowsANewSignIn) {
    // The service's own error text becomes the command's error and the reason in the log.
    service.answer("/api/desktop/exchange", {401, R"({"error":"Sign-in code expired"})"});
    auto started = begin_browser_auth(h.ctx);
    ASSERT_TRUE(started);
    ASSERT_TRUE(browse_back(started->url, "code=c&state=" + page_query(started->url)["state"]));
    EXPECT_EQ(error_of(complete_browser_auth(h.ctx, short_wait)), "Sign-in code expired");
    expect_locked_after_event();
    EXPECT_NE(log_text().find("Desktop app locked: Sign-in code expired"), std::string::npos);

    // The exchange now succeeds, so the failure comes one step later, when the tokens are stored.
    service.answer("/api/desktop/exchange", {200, FakeAccountService::session_body("a", "r", "device-1")});
    secrets->write_error = "keyring is read-only";
    // Starting again works only because the failed attempt left no sign-in pending.
    started = begin_browser_auth(h.ctx);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(browse_back(started->url, "code=c&state=" + page_query(started->url)["state"]));
    EXPECT_EQ(error_of(complete_browser_auth(h.ctx, short_wait)),
              "Failed to store desktop tokens in keychain: keyring is read-only");
    expect_locked_after_event();
    // Neither attempt got as far as an adopted session, so the listener was not asked to run.
    EXPECT_EQ(syncs(), 0);
}

TEST_F(AuthCommands, RefreshOnlyWhileSignedInAndLocksOnFailure) {
    // Without a session the command succeeds with the locked state and sends no request.
    auto locked_answer = refresh_auth_session(h.ctx);
    ASSERT_TRUE(locked_answer);
    EXPECT_EQ(*locked_answer, AuthState::locked("device-1"));
    EXPECT_TRUE(service.received().empty());

    // Signed in, but the tokens are gone.
    const store::state::AuthState stored =
        *account::auth::parse_auth_api_response(FakeAccountService::session_body("a", "r", "device-1"))
             .map([](account::auth::AuthApiResponse r) { return r.auth_state; });
    // Sets the state in memory only and puts nothing in the keyring, which is the mismatch this
    // step needs.
    h.state->with([&](auto& s) { s.auth = stored; });
    EXPECT_EQ(error_of(refresh_auth_session(h.ctx)), "session_expired");
    expect_locked_after_event();
    EXPECT_NE(log_text().find("Desktop app locked: desktop tokens missing during refresh"), std::string::npos);
    EXPECT_TRUE(service.received().empty());

    sign_in();
    // A 401 is a definite refusal: the app locks, deletes the tokens and signs out at the service
    // with the refresh token it still held.
    service.answer("/api/desktop/refresh", {401, R"({"error":"Session revoked"})"});
    EXPECT_EQ(error_of(refresh_auth_session(h.ctx)), "session_expired");
    expect_locked_after_event();
    EXPECT_NE(log_text().find("Desktop app locked: refresh failed: Session revoked"), std::string::npos);
    auto logout = service.received("/api/desktop/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0].body, R"({"refreshToken":"refresh-1"})");
    EXPECT_FALSE(keyring());
}

TEST_F(AuthCommands, AnUnreachableServiceKeepsTheSessionUntilItRefusesTheRefresh) {
    sign_in();
    const AuthState signed_in = get_auth_state(h.ctx);
    const auto tokens = keyring();
    ASSERT_TRUE(tokens);
    h.ctx.session_refresh->set_waits({.first = 1h});  // the retry stays pending; the test refreshes itself
    // Compared later to show that a failed connection sends no event, so the page does not notice
    // the outage.
    const auto sent_before = h.events.sent().size();
    std::string nowhere;
    {
        // The server is gone at the end of this block, which leaves an address where nothing
        // answers.
        fakes::LocalHttpServer gone;
        nowhere = gone.url();
    }
    {
        // The unreachable address holds for this block only; the refresh after it reaches the fake
        // service again.
        const testing::ScopedEnv unreachable("BRANSEL_AUTH_BASE_URL", nowhere);
        const auto answer = refresh_auth_session(h.ctx);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("Failed to refresh desktop session: ")) << answer.error();
    }
    // Memory, disk and keyring all keep the session, since a service that cannot be reached has
    // not refused it.
    EXPECT_EQ(get_auth_state(h.ctx), signed_in);
    EXPECT_EQ(stored_auth(), signed_in);
    EXPECT_EQ(keyring(), tokens);
    EXPECT_EQ(h.events.sent().size(), sent_before);
    EXPECT_EQ(stops(), 0);
    EXPECT_TRUE(retry_pending());
    EXPECT_NE(log_text().find("Session refresh failed; keeping the session and trying again in 3600 s: "
                              "Failed to refresh desktop session: "),
              std::string::npos)
        << log_text();
    EXPECT_EQ(log_text().find("Desktop app locked"), std::string::npos);

    service.answer("/api/desktop/refresh", {401, R"({"error":"Session revoked"})"});
    EXPECT_EQ(error_of(refresh_auth_session(h.ctx)), "session_expired");
    expect_locked_after_event();
    EXPECT_FALSE(keyring());
    // The lock also drops the waiting retry, which would have no session left to renew.
    EXPECT_FALSE(retry_pending());
    EXPECT_NE(log_text().find("Desktop app locked: refresh failed: Session revoked"), std::string::npos);
}

TEST_F(AuthCommands, ARefreshAnsweredTooLateOrTooOftenKeepsTheSessionAndRetries) {
    sign_in();
    const AuthState signed_in = get_auth_state(h.ctx);
    const auto tokens = keyring();
    h.ctx.session_refresh->set_waits({.first = 1h});  // the retry stays pending
    // Both are 4xx codes like 401, but they say nothing about the session, so they lead to a retry
    // and not to a lock.
    for (const int status : {408, 429}) {
        SCOPED_TRACE(status);
        service.answer("/api/desktop/refresh", {status, ""});
        // The body is empty, so the error falls back to the status code, for example "HTTP 408".
        EXPECT_EQ(error_of(refresh_auth_session(h.ctx)), fmt::format("HTTP {}", status));
        EXPECT_EQ(get_auth_state(h.ctx), signed_in);
        EXPECT_EQ(stored_auth(), signed_in);
        EXPECT_EQ(keyring(), tokens);
        EXPECT_TRUE(retry_pending());
    }
    EXPECT_EQ(stops(), 0);
    EXPECT_TRUE(service.received("/api/desktop/logout").empty());
    EXPECT_EQ(log_text().find("Desktop app locked"), std::string::npos);
}

TEST_F(AuthCommands, ACommandRefusedAsExpiredWhileARetryWaitsRenewsTheSessionAtOnce) {
    sign_in();
    SessionRefresh& refresh = *h.ctx.session_refresh;
    refresh.set_waits({.first = 1h});  // the retry would wait an hour
    // Only the state in memory is made to look expired, which is enough for the gate to refuse a
    // command.
    h.state->with([&](auto& s) { s.auth.expires_at = "2020-01-01T00:00:00Z"; });
    // A temporary failure, so the session stays and the hour-long retry is set up.
    service.answer("/api/desktop/refresh", {503, ""});
    EXPECT_EQ(error_of(refresh_auth_session(h.ctx)), "HTTP 503");
    ASSERT_TRUE(retry_pending());
    // The service is back.
    service.answer("/api/desktop/refresh",
                   {200, FakeAccountService::session_body("access-9", "refresh-9", "device-1")});
    dispatch::Dispatcher dispatcher(dispatch::build_table(), h.ctx, h.tasks);
    std::promise<dispatch::Answer> answered;
    // The command is answered through a callback, so the promise carries the answer back to this
    // thread.
    dispatcher.dispatch("start_recording", dispatch::Args::from_json("start_recording", json::Json::object()),
                        [&](dispatch::Answer answer) { answered.set_value(std::move(answer)); });
    const dispatch::Answer answer = answered.get_future().get();
    ASSERT_FALSE(answer);
    // The refused command is not held back for the renewal. It fails at once, and the refusal
    // starts a refresh on a worker.
    EXPECT_EQ(answer.error(), "session_expired");
    // The renewal arrives within 5 seconds while the retry was an hour away, so the refusal must
    // have caused it.
    ASSERT_TRUE(renewed_by_a_worker(5s));
    EXPECT_FALSE(retry_pending());
    EXPECT_EQ(auth_error_for_state(get_auth_state(h.ctx)), std::nullopt);
}

TEST_F(AuthCommands, RetriesWaitLongerEachTimeAndRenewOnceTheServiceAnswers) {
    sign_in();
    SessionRefresh& refresh = *h.ctx.session_refresh;
    // With these values the waits run 1 s, 2 s, 2 s: doubled once and then held at the longest.
    refresh.set_waits({.first = 1s, .longest = 2s});
    // Atomic because the service calls the hook on a thread of its own.
    std::atomic<int> attempts{0};
    service.on_request([&](const std::string& path) { attempts += path == "/api/desktop/refresh" ? 1 : 0; });
    service.answer("/api/desktop/refresh", {503, ""});
    EXPECT_EQ(error_of(refresh_auth_session(h.ctx)), "HTTP 503");
    // The first attempt is the direct call, the second follows after about 1 s and the third about
    // 2 s later, so 10 s leaves ample room.
    ASSERT_TRUE(testing::eventually([&] { return attempts >= 3; }, 10s));
    service.answer("/api/desktop/refresh",
                   {200, FakeAccountService::session_body("access-9", "refresh-9", "device-1")});
    ASSERT_TRUE(renewed_by_a_worker(10s));
    EXPECT_TRUE(testing::eventually([&] { return !retry_pending(); }, 2s));
    EXPECT_EQ(get_auth_state(h.ctx).status, AuthStatus::Authenticated);
    EXPECT_EQ(h.events.names().back(), "auth-state-changed");
    // The waits of the three failures: the first, twice that, then the longest.
    const std::string log = log_text();
    // Finds the first log entry with the given wait, or npos if there is none.
    const auto in = [&](int s) { return log.find(fmt::format("trying again in {} s: HTTP 503", s)); };
    ASSERT_NE(in(1), std::string::npos) << log;
    ASSERT_NE(in(2), std::string::npos) << log;
    EXPECT_LT(in(1), in(2));
    // Searches past the first 2 s entry for another one, which shows that the third wait did not
    // grow to 4 s.
    EXPECT_NE(log.find("trying again in 2 s", in(2) + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("Desktop app locked"), std::string::npos);
}

TEST_F(AuthCommands, OverlappingRefreshesShareOneRequest) {
    sign_in();
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    // Holds the refresh open inside the service, so that the second caller arrives while the first
    // is still under way. The wait is capped at 5 s, so a failing test does not hang.
    service.on_request([&](const std::string& path) {
        if (path != "/api/desktop/refresh") return;
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, 5s, [&] { return release; });
    });
    // Starts as an error, so a thread that ended without an answer would be noticed.
    Result<AuthState> first = fail("unset");
    Result<AuthState> second = fail("unset");
    std::thread a([&] { first = refresh_auth_session(h.ctx); });
    {
        std::unique_lock lock(m);
        cv.wait_for(lock, 5s, [&] { return entered; });
    }
    std::thread b([&] { second = refresh_auth_session(h.ctx); });
    // The request may be released only once the second caller has joined. Otherwise it could start
    // after the first had finished and send a request of its own.
    EXPECT_TRUE(testing::eventually([&] { return h.ctx.session_refresh->followers() == 1; }));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*first, *second);
    // Equal answers alone could come from two requests; the count shows that both callers shared
    // one.
    EXPECT_EQ(service.received("/api/desktop/refresh").size(), 1u);
}

TEST_F(AuthCommands, ARefreshThatThrowsLeavesTheNextOneFree) {
    sign_in();
    secrets->throw_on_read = true;
    // The exception passes through the command and must also end the refresh it had begun. If that
    // stayed marked as running, the next call would wait for a result that does not come.
    EXPECT_THROW((void)refresh_auth_session(h.ctx), std::runtime_error);
    secrets->throw_on_read = false;
    auto renewed = refresh_auth_session(h.ctx);
    ASSERT_TRUE(renewed) << renewed.error();
    // The throwing attempt failed while reading the tokens, before it could send anything, so only
    // the second one is counted.
    EXPECT_EQ(service.received("/api/desktop/refresh").size(), 1u);
}

TEST_F(AuthCommands, LogoutWithoutTokensSendsNothingButStillLocks) {
    h.state->with([&](auto& s) { s.recording_state = store::state::RecordingState::Recording; });
    const std::vector<float> audio(1600, 0.5f);  // a capture under way
    // The buffer is prepared before samples are added, and its size is checked after the sign-out
    // to show that the captured audio is dropped.
    h.ctx.recording->buffer->prepare();
    h.ctx.recording->buffer->append(audio.data(), audio.size());
    auto out = logout_auth(h.ctx);
    EXPECT_EQ(h.state->with([](auto& s) { return s.recording_state; }), store::state::RecordingState::Idle);
    EXPECT_EQ(h.ctx.recording->buffer->size(), 0u);
    ASSERT_TRUE(out);
    EXPECT_TRUE(service.received().empty());
    expect_locked_after_event();
}

TEST_F(AuthCommands, SaveFailuresRollBackASignInAndStillDeleteTokensOnLock) {
    // A directory where auth.json should be makes every save fail.
    std::filesystem::create_directories(store::settings::auth_state_path());
    // The start saves its Authenticating state, and when that fails it takes everything back: no
    // pending sign-in, no event, and the state locked as before.
    auto started = begin_browser_auth(h.ctx);
    ASSERT_FALSE(started);
    EXPECT_EQ(get_auth_state(h.ctx), AuthState::locked("device-1"));
    EXPECT_FALSE(h.state->with([](auto& s) { return s.pending_browser_auth; }));
    EXPECT_TRUE(h.events.sent().empty());

    // Puts tokens in the keyring directly, since no sign-in can be completed while saving fails.
    secrets->put(account::auth::token_service, account::auth::token_account,
                 R"({"accessToken":"a9","refreshToken":"r9"})");
    auto out = logout_auth(h.ctx);
    // The failed save is reported, but it does not stop the lock: memory is locked, the tokens are
    // deleted and the listener is stopped.
    ASSERT_FALSE(out);
    EXPECT_EQ(get_auth_state(h.ctx), AuthState::locked("device-1"));
    EXPECT_FALSE(keyring());
    EXPECT_EQ(stops(), 1);
}

TEST_F(AuthCommands, ASessionWhoseStateCannotBeSavedIsNowhereNewer) {
    // From the exchange on, a directory where auth.json should be makes every save fail.
    const auto block_saves = [] {
        // The file has to go first, because a directory cannot be created over it.
        std::filesystem::remove(store::settings::auth_state_path());
        std::filesystem::create_directories(store::settings::auth_state_path());
    };
    // Looks through all events so far, so even a short-lived signed-in announcement would be
    // found.
    const auto announced_signed_in = [&] {
        const auto sent = h.events.sent();
        return std::any_of(sent.begin(), sent.end(), [](const auto& e) {
            return e.first == "auth-state-changed" && e.second["status"] == "authenticated";
        });
    };
    auto started = begin_browser_auth(h.ctx);
    ASSERT_TRUE(started) << started.error();
    // Comes after the start, which has to save its own state to succeed.
    block_saves();
    ASSERT_TRUE(browse_back(started->url, "code=c&state=" + page_query(started->url)["state"]));
    const auto signed_in = complete_browser_auth(h.ctx, short_wait);
    ASSERT_FALSE(signed_in);
    EXPECT_TRUE(signed_in.error().starts_with("Failed to write auth state: ")) << signed_in.error();
    // Locked in memory, no tokens kept, the session the exchange opened signed out at the service.
    EXPECT_EQ(get_auth_state(h.ctx), AuthState::locked("device-1"));
    EXPECT_FALSE(h.state->with([](auto& s) { return s.pending_browser_auth; }));
    EXPECT_FALSE(keyring());
    const auto logout = service.received("/api/desktop/logout");
    ASSERT_EQ(logout.size(), 1u);
    // The refresh token comes from the exchange's answer, so the session can be closed at the
    // service although the sign-in was not adopted.
    EXPECT_EQ(logout[0].body, R"({"refreshToken":"refresh-1"})");
    EXPECT_FALSE(announced_signed_in());
    EXPECT_EQ(h.events.sent().back().second, store::state::to_json(AuthState::locked("device-1")));
    EXPECT_EQ(syncs(), 0);

    // A renewal that cannot be saved keeps the session auth.json holds, with the renewed tokens.
    std::filesystem::remove(store::settings::auth_state_path());
    // Works again because the line above removed the empty directory and saves can succeed.
    sign_in();
    const AuthState before = get_auth_state(h.ctx);
    const auto sent_before = h.events.sent().size();
    const int stops_before = stops();
    // The answer carries another expiry, so adopting the unsaved state would show up as a
    // difference from the state before.
    service.answer("/api/desktop/refresh", {200, FakeAccountService::session_body("access-9", "refresh-9", "device-1",
                                                                                  "2031-01-01T00:00:00Z")});
    block_saves();
    const auto renewed = refresh_auth_session(h.ctx);
    ASSERT_FALSE(renewed);
    EXPECT_TRUE(renewed.error().starts_with("Failed to write auth state: ")) << renewed.error();
    EXPECT_EQ(get_auth_state(h.ctx), before);
    // Unlike the failed sign-in, the tokens are kept here and are the new ones, while the state
    // and the events stay as they were.
    EXPECT_EQ(keyring(), R"({"accessToken":"access-9","refreshToken":"refresh-9"})");
    EXPECT_EQ(h.events.sent().size(), sent_before);
    EXPECT_EQ(stops(), stops_before);
}

TEST_F(AuthCommands, StartUpRepairKeepsTheDeviceId) {
    const std::string signed_in =
        json::to_pretty(json::Json::parse(FakeAccountService::session_body("a", "r", "device-9"))["authState"]);
    write_file("auth.json", signed_in);
    // The repair takes the keyring check as a function, so the next test can pass the same check
    // over a locked keyring.
    const auto has_tokens = [this] { return account::auth::secure_tokens_kept(*secrets); };
    // The file says signed in but the keyring is empty, so the repair locks the state and saves
    // it, keeping the device id "device-9".
    auto repaired = account::auth::repair_stale_auth_state(store::settings::load_auth_state(), has_tokens);
    EXPECT_EQ(repaired, AuthState::locked("device-9"));
    EXPECT_EQ(stored_auth(), AuthState::locked("device-9"));
    EXPECT_NE(
        log_text().find("[app_lib][WARN] Auth summary exists but secure tokens are missing; relocking desktop app"),
        std::string::npos);

    // Written again because the repair above replaced the file with the locked state.
    write_file("auth.json", signed_in);
    secrets->put(account::auth::token_service, account::auth::token_account,
                 R"({"accessToken":"a","refreshToken":"r"})");
    EXPECT_EQ(account::auth::repair_stale_auth_state(store::settings::load_auth_state(), has_tokens).status,
              AuthStatus::Authenticated);
    // The comparison is byte for byte, so a summary that has its tokens is left as it was.
    EXPECT_EQ(read_file(data_dir() / "auth.json"), signed_in);

    // The tokens are still in the keyring here, yet the state is locked: a sign-in cannot outlive
    // the run whose listener it was waiting for.
    AuthState authenticating = AuthState::locked("device-3");
    authenticating.status = AuthStatus::Authenticating;
    EXPECT_EQ(account::auth::repair_stale_auth_state(authenticating, has_tokens), AuthState::locked("device-3"));
    EXPECT_NE(log_text().find("[app_lib][INFO] Discarding stale browser auth session from previous app run"),
              std::string::npos);
    EXPECT_TRUE(h.events.sent().empty());
}

TEST_F(AuthCommands, ALockedKeyringKeepsTheSessionAtStartUpAndThroughADismissedUnlock) {
    sign_in();
    // Kept as text so that even a rewrite with the same meaning but another layout would be
    // noticed.
    const std::string stored_before = read_file(data_dir() / "auth.json");
    const auto tokens_before = secrets->secret(account::auth::token_service, account::auth::token_account);
    secrets->locked = true;  // every unlock prompt is dismissed

    auto repaired = account::auth::repair_stale_auth_state(
        store::settings::load_auth_state(), [this] { return account::auth::secure_tokens_kept(*secrets); });
    // A keyring that cannot be read is not taken for one without tokens, so the session is not
    // locked.
    EXPECT_EQ(repaired.status, AuthStatus::Authenticated);
    EXPECT_EQ(secrets->unlock_prompts, 0);  // start-up asks nobody

    auto refreshed = refresh_auth_session(h.ctx);
    ASSERT_FALSE(refreshed);
    EXPECT_NE(refreshed.error().find("keyring is locked"), std::string::npos) << refreshed.error();
    // The refresh needs the tokens themselves, so it does ask, once. The dismissed prompt is an
    // error but not a reason to lock.
    EXPECT_EQ(secrets->unlock_prompts, 1);
    EXPECT_EQ(h.state->with([](auto& s) { return s.auth.status; }), AuthStatus::Authenticated);
    EXPECT_EQ(read_file(data_dir() / "auth.json"), stored_before);
    EXPECT_TRUE(service.received("/api/desktop/refresh").empty());
    // Unlocked again so that the tokens can be read and compared with those from before.
    secrets->locked = false;
    EXPECT_EQ(secrets->secret(account::auth::token_service, account::auth::token_account), tokens_before);
}

TEST_F(AuthCommands, CommandsAreRegistered) {
    const auto table = dispatch::build_table();
    for (const char* name :
         {"begin_browser_auth", "complete_browser_auth", "cancel_browser_auth", "refresh_auth_session", "logout_auth",
          "get_auth_state", "get_announcements", "dismiss_announcement", "send_feedback"}) {
        EXPECT_NE(table.find(name), nullptr) << name;
    }
    // Calls the handler straight from the table, without the dispatcher. With nothing to announce
    // the answer is an empty array and not null.
    auto answer =
        (*table.find("get_announcements"))(h.ctx, dispatch::Args::from_json("get_announcements", json::Json::object()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, json::Json::array());
    // A missing argument is refused with an error that names both the key and the command.
    auto missing =
        (*table.find("send_feedback"))(h.ctx, dispatch::Args::from_json("send_feedback", json::Json::object()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "invalid args `text` for command `send_feedback`: command send_feedback missing required key text");
}

}  // namespace
}  // namespace app_lib::commands
