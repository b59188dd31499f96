/*
 * Checks the client side of the account service: which address is asked, how the browser's sign-in
 * address and form text are built, and what exchange, refresh and logout make of the service's
 * answers. The address comes from BRANSEL_AUTH_BASE_URL, or else from the embedded service, as set
 * through set_embedded_base_url(). That address and the embedded failure text outlive a test, so
 * the tests that set them set them again before ending. The request tests talk to a fake service
 * and compare error texts exactly or by prefix.
 */
#include <gtest/gtest.h>

#include "account/auth.h"
#include "base/form.h"
#include "fakes/fake_account_service.h"
#include "support/results.h"
#include "support/temp_dir.h"

namespace app_lib::account::auth {
namespace {

using fakes::FakeAccountService;
using testing::error_of;
using testing::ScopedEnv;

TEST(AuthBaseUrl, TrimsSpacesAndTrailingSlashesElseTheEmbeddedService) {
    const std::string fallback = "http://127.0.0.1:9";
    set_embedded_base_url(fallback);
    // Outer white space is removed before the trailing slashes, otherwise the space and line feed
    // after "///" would shield them. A value with nothing left, such as "///", or one that is not
    // valid UTF-8, gives the embedded service; a path such as "/base" is kept.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, fallback},
        {"", fallback},
        {"   ", fallback},
        {"///", fallback},
        {" \t https://accounts.example.test/// \n", "https://accounts.example.test"},
        {"http://127.0.0.1:8080/base/", "http://127.0.0.1:8080/base"},
        {"https://bad.example/\xFF", fallback},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.value_or("<unset>"));
        ScopedEnv env("BRANSEL_AUTH_BASE_URL", value);
        EXPECT_EQ(backend_base_url(), expected);
        EXPECT_EQ(configured_base_url().has_value(), expected != fallback);
    }
    // Replaces the address from above, which would otherwise remain for the tests after this one.
    set_embedded_base_url("");
}

TEST(AuthBaseUrl, OnlyHttpAndHttpsAddressesCanBeAsked) {
    // The scheme may be in capitals, but a host has to follow it: three slashes before the path
    // leave none, and a space in the host is refused too.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://accounts.example.test", true},
        {"HTTP://127.0.0.1:8080/base", true},
        {"accounts.example.test", false},
        {"ftp://accounts.example.test", false},
        {"https://", false},
        {"http:///path", false},
        {"https://accounts example", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& [value, usable] : cases) {
        SCOPED_TRACE(value);
        ScopedEnv env("BRANSEL_AUTH_BASE_URL", value);
        const Status checked = check_base_url();
        if (usable) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            const std::string shown = value.substr(0, value.find_last_not_of('/') + 1);  // as backend_base_url() has it
            EXPECT_EQ(
                error_of(checked),
                "invalid_auth_base_url: BRANSEL_AUTH_BASE_URL is not an http or https address: \"" + shown + "\"");
        }
    }
    // With the variable unset, the check turns to the embedded service and reports that it is not
    // running.
    ScopedEnv unset("BRANSEL_AUTH_BASE_URL", std::nullopt);
    EXPECT_EQ(error_of(check_base_url()), "auth_service_unavailable: the program's own account service is not running");
    // The stored reason is added after a colon, so the message also says why the service is not
    // running.
    set_embedded_failure("SHA-256 digests cannot be made without libcrypto.so.3: file too short");
    EXPECT_EQ(error_of(check_base_url()),
              "auth_service_unavailable: the program's own account service is not running: SHA-256 digests cannot "
              "be made without libcrypto.so.3: file too short");
    set_embedded_failure("");
    set_embedded_base_url("http://127.0.0.1:9");
    EXPECT_TRUE(check_base_url());
    set_embedded_base_url("");
}

TEST(AuthServiceInUse, NamesTheProgramsOwnServiceOrTheConfiguredHost) {
    // The host keeps its port but loses scheme, path, query, fragment and user information: the
    // third address is cut down to the name and ":8443", without "user:pw@" or "#top". An address
    // without a scheme works too.
    const std::vector<std::pair<std::string_view, std::string_view>> hosts = {
        {"https://accounts.example.test", "accounts.example.test"},
        {"http://127.0.0.1:8080/base?x=1", "127.0.0.1:8080"},
        {"https://user:pw@accounts.example.test:8443#top", "accounts.example.test:8443"},
        {"accounts.example.test/path", "accounts.example.test"},
        {"", ""},
    };
    for (const auto& [address, host] : hosts) EXPECT_EQ(address_host(address), host) << address;

    set_embedded_base_url("http://127.0.0.1:9");
    {
        ScopedEnv unset("BRANSEL_AUTH_BASE_URL", std::nullopt);
        const ServiceInUse own = service_in_use();
        EXPECT_TRUE(own.embedded);
        EXPECT_EQ(own.host, "127.0.0.1:9");
    }
    {
        ScopedEnv configured("BRANSEL_AUTH_BASE_URL", " https://accounts.example.test/v1/ ");
        const ServiceInUse other = service_in_use();
        EXPECT_FALSE(other.embedded);
        EXPECT_EQ(other.host, "accounts.example.test");
    }
    set_embedded_base_url("");
}

TEST(AuthBrowserUrl, CarriesTheFourPairsFormEncodedInOrder) {
    ScopedEnv env("BRANSEL_AUTH_BASE_URL", "https://accounts.example.test/");
    // The base's trailing slash is not doubled. Values are form-encoded: the space becomes "+",
    // the slash %2F and "é" its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(build_browser_auth_url("http://127.0.0.1:52345/callback", "6f1c-state", "device 1/é", "1.2.5"),
              "https://accounts.example.test/desktop-auth/start?callback=http%3A%2F%2F127.0.0.1%3A52345%2Fcallback"
              "&state=6f1c-state&deviceId=device+1%2F%C3%A9&appVersion=1.2.5");
}

TEST(AuthFormEncoding, SerializerAndParserFollowTheUrlStandard) {
    // Form encoding leaves "*-._" alone but escapes "~", which the usual percent-encoding of
    // addresses keeps.
    EXPECT_EQ(form::serialize({{"k", "aZ09*-._"}, {"a b", "~!&=+%'"}}), "k=aZ09*-._&a+b=%7E%21%26%3D%2B%25%27");

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Odd input is read rather than refused: the empty piece in "a=1&&b" is skipped, a broken
    // escape such as "%zz" stays as text, and an unfinished UTF-8 sequence becomes U+FFFD. The
    // first "=" splits, so "e==x" gives the value "=x".
    const std::vector<std::pair<std::string, Pairs>> cases = {
        {"", {}},
        {"a=1&&b", {{"a", "1"}, {"b", ""}}},
        {"x=a+b%20c%2B", {{"x", "a b c+"}}},
        {"p=%zz%4", {{"p", "%zz%4"}}},
        {"q=%C3%A9%C3", {{"q", "\xC3\xA9\xEF\xBF\xBD"}}},
        {"e==x", {{"e", "=x"}}},
    };
    for (const auto& [query, expected] : cases) {
        SCOPED_TRACE(query);
        EXPECT_EQ(form::parse(query), expected);
    }
}

class AuthRequests : public ::testing::Test {
protected:
    FakeAccountService service;
    // Declared after "service", whose address it needs. Members are destroyed in reverse order, so
    // this one goes while the service still exists.
    ScopedEnv env{"BRANSEL_AUTH_BASE_URL", service.base_url()};
};

// The results of the first two calls are ignored, since this test looks at what was sent, and in
// which order, not at what came back.
TEST_F(AuthRequests, BodiesAreCompactJsonInKeyOrder) {
    (void)exchange_code("the-code", "device-1", "1.2.5");
    (void)refresh_session("refresh-1", "device-1");
    ASSERT_TRUE(logout_session("refresh-2"));
    const auto got = service.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].path, "/api/desktop/exchange");
    EXPECT_EQ(got[0].body, R"({"code":"the-code","deviceId":"device-1","appVersion":"1.2.5"})");
    EXPECT_EQ(got[1].path, "/api/desktop/refresh");
    EXPECT_EQ(got[1].body, R"({"refreshToken":"refresh-1","deviceId":"device-1"})");
    EXPECT_EQ(got[2].path, "/api/desktop/logout");
    EXPECT_EQ(got[2].body, R"({"refreshToken":"refresh-2"})");
    for (const auto& r : got) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.headers.find("Content-Type")->second, "application/json");
        // The refresh token travels in the JSON body, so no Authorization header is expected.
        EXPECT_EQ(r.headers.count("Authorization"), 0u);
    }
}

TEST_F(AuthRequests, SessionAnswerIsAdoptedWhole) {
    service.answer("/api/desktop/exchange",
                   {200, FakeAccountService::session_body("acc-x", "ref-x", "device-7", "2030-05-01T10:00:00Z")});
    auto exchanged = exchange_code("c", "device-7", "1.2.5");
    ASSERT_TRUE(exchanged) << exchanged.error();
    EXPECT_EQ(exchanged->access_token, "acc-x");
    EXPECT_EQ(exchanged->refresh_token, "ref-x");
    EXPECT_EQ(exchanged->auth_state.status, store::state::AuthStatus::Authenticated);
    EXPECT_EQ(exchanged->auth_state.device_id, "device-7");
    EXPECT_EQ(exchanged->auth_state.expires_at, "2030-05-01T10:00:00Z");

    // The array form in key order, and unknown keys, are read too.
    const std::string state = R"({"status":"authenticated","userId":null,"email":null,"deviceId":"d",)"
                              R"("sessionId":null,"entitlementStatus":"active","expiresAt":null})";
    service.answer("/api/desktop/refresh", {200, R"(["a","r",)" + state + "]"});
    auto refreshed = refresh_session("r", "d");
    ASSERT_TRUE(refreshed) << refreshed.error().text;
    EXPECT_EQ(refreshed->refresh_token, "r");
    service.answer("/api/desktop/refresh",
                   {200, R"({"extra":1,"accessToken":"a","refreshToken":"r","authState":)" + state + "}"});
    // The key "extra" is ignored rather than refused, so the service can add keys without breaking
    // the client.
    EXPECT_TRUE(refresh_session("r", "d"));
}

TEST_F(AuthRequests, UndecodableSessionAnswerFailsWithTheOperationPrefix) {
    // The second text is a piece of the decoder's message. A repeated key is refused rather than
    // letting one of the two win.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"accessToken":"a","refreshToken":"r"})", "missing field `authState`"},
        {R"({"accessToken":"a","accessToken":"b","refreshToken":"r","authState":{}})", "duplicate field `accessToken`"},
        {R"({"accessToken":1,"refreshToken":"r","authState":{}})", "invalid type"},
        {"not json", ""},
    };
    for (const auto& [body, needle] : cases) {
        SCOPED_TRACE(body);
        service.answer("/api/desktop/exchange", {200, body});
        service.answer("/api/desktop/refresh", {200, body});
        auto exchanged = exchange_code("c", "d", "1.2.5");
        ASSERT_FALSE(exchanged);
        // rfind with position 0 can match at the very start and nowhere else, so this is a
        // starts-with check.
        EXPECT_EQ(exchanged.error().rfind("Failed to decode auth response: ", 0), 0u) << exchanged.error();
        EXPECT_NE(exchanged.error().find(needle), std::string::npos) << exchanged.error();
        auto refreshed = refresh_session("r", "d");
        ASSERT_FALSE(refreshed);
        EXPECT_EQ(refreshed.error().text.rfind("Failed to decode desktop refresh response: ", 0), 0u)
            << refreshed.error().text;
        // The answer came with status 200, so a garbled body must not count as a refusal: that
        // would end a session the service did not reject.
        EXPECT_FALSE(refused(refreshed.error()));
    }
}

// A refresh failure is a refusal (the session is over) only for the service's 4xx answers that
// concern the request, not its time or rate.
TEST_F(AuthRequests, FailedStatusGivesTheServiceErrorText) {
    // A complete session body, used below with 201 to show that the status decides and not the
    // content.
    const std::string valid = FakeAccountService::session_body("a", "r", "d");
    struct Case {
        int status;
        std::string body;
        std::string expected;
        bool is_refusal;
    };
    // The text is the "error" member when that is a string in a JSON object; otherwise the body
    // goes through unchanged, line feed included. A body of nothing but white space gives the
    // status instead, as in "HTTP 502".
    const std::vector<Case> cases = {
        {401, R"({"error":"Invalid sign-in code"})", "Invalid sign-in code", true},
        {401, R"({"error":42})", R"({"error":42})", true},
        {403, "<html><body>Forbidden</body></html>\n", "<html><body>Forbidden</body></html>\n", true},
        {400, R"(["error"])", R"(["error"])", true},
        {404, "", "HTTP 404", true},
        {408, "The request took too long.\n", "The request took too long.\n", false},
        {429, R"({"error":"Slow down"})", "Slow down", false},
        {502, "", "HTTP 502", false},
        {502, "  \r\n\t ", "HTTP 502", false},
        {503, R"({"error":"Down for maintenance"})", "Down for maintenance", false},
        {201, valid, valid, false},  // only 200 is success
        {302, "<a href=\"/portal\">Sign in to the network</a>", "<a href=\"/portal\">Sign in to the network</a>",
         false},
    };
    for (const auto& [status, body, expected, is_refusal] : cases) {
        SCOPED_TRACE(body);
        const FakeAccountService::Answer answer{status, body};
        service.answer("/api/desktop/exchange", answer);
        service.answer("/api/desktop/refresh", answer);
        service.answer("/api/desktop/logout", answer);
        auto exchanged = exchange_code("c", "d", "1.2.5");
        ASSERT_FALSE(exchanged);
        EXPECT_EQ(exchanged.error(), expected);
        auto refreshed = refresh_session("r", "d");
        ASSERT_FALSE(refreshed);
        EXPECT_EQ(refreshed.error().text, expected);
        // The refresh error carries the status beside its text, since refused() has to tell 401
        // from 429 or 503.
        EXPECT_EQ(refreshed.error().code, answer.status);
        EXPECT_EQ(refused(refreshed.error()), is_refusal);
        auto logged_out = logout_session("r");
        ASSERT_FALSE(logged_out);
        EXPECT_EQ(logged_out.error(), expected);
    }
}

TEST_F(AuthRequests, LogoutSucceedsOnAnyBodyOf200) {
    // Logout needs nothing from the answer but its status, so a body that is not JSON does not
    // fail it.
    for (const std::string body : {"", "not json", R"({"ok":true})"}) {
        service.answer("/api/desktop/logout", {200, body});
        EXPECT_TRUE(logout_session("r"));
    }
}

TEST(AuthRequestsUnreachable, SendFailuresCarryTheOperationPrefix) {
    std::string closed;
    {
        // Starts a server to get a real local address and stops it at the end of the block, so
        // that requests sent there find nobody listening.
        fakes::LocalHttpServer gone;
        closed = gone.url();
    }
    ScopedEnv env("BRANSEL_AUTH_BASE_URL", closed);
    auto exchanged = exchange_code("c", "d", "1.2.5");
    ASSERT_FALSE(exchanged);
    EXPECT_EQ(exchanged.error().rfind("Failed to reach auth service: ", 0), 0u) << exchanged.error();
    auto refreshed = refresh_session("r", "d");
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().text.rfind("Failed to refresh desktop session: ", 0), 0u) << refreshed.error().text;
    // 0 stands for no HTTP status, as no answer came; refused() must then say no, so that being
    // offline does not end the session.
    EXPECT_EQ(refreshed.error().code, 0);
    EXPECT_FALSE(refused(refreshed.error()));
    auto logged_out = logout_session("r");
    ASSERT_FALSE(logged_out);
    EXPECT_EQ(logged_out.error().rfind("Failed to reach logout endpoint: ", 0), 0u) << logged_out.error();
}

// With no address to ask, each request says why instead of what the HTTP client makes of none.
TEST(AuthRequestsUnreachable, AnAddressThatCannotBeAskedFailsWithWhy) {
    struct Case {
        std::optional<std::string> configured;
        std::string why;
    };
    // With the variable unset, the reason is the embedded service's failure text; with an ftp
    // address, it is the address itself.
    const std::vector<Case> cases = {
        {std::nullopt,
         "auth_service_unavailable: the program's own account service is not running: Cannot create the data "
         "directory"},
        {"ftp://accounts.example.test",
         "invalid_auth_base_url: BRANSEL_AUTH_BASE_URL is not an http or https address: "
         "\"ftp://accounts.example.test\""},
    };
    set_embedded_failure("Cannot create the data directory");
    for (const auto& [configured, why] : cases) {
        SCOPED_TRACE(configured.value_or("<unset>"));
        ScopedEnv env("BRANSEL_AUTH_BASE_URL", configured);
        auto exchanged = exchange_code("c", "d", "1.2.5");
        ASSERT_FALSE(exchanged);
        EXPECT_EQ(exchanged.error(), "Failed to reach auth service: " + why);
        auto refreshed = refresh_session("r", "d");
        ASSERT_FALSE(refreshed);
        EXPECT_EQ(refreshed.error().text, "Failed to refresh desktop session: " + why);
        EXPECT_EQ(refreshed.error().code, 0);
        EXPECT_FALSE(refused(refreshed.error()));
        auto logged_out = logout_session("r");
        ASSERT_FALSE(logged_out);
        EXPECT_EQ(logged_out.error(), "Failed to reach logout endpoint: " + why);
    }
    set_embedded_failure("");
}

}  // namespace
}  // namespace app_lib::account::auth
