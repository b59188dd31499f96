/*
 * Drives an account service through sign-in, renewal and logout, first by direct calls and in the
 * last test over HTTP with the program's own client. start hands out a one-time code, exchange
 * trades it for tokens, refresh replaces those tokens, and logout ends the session. The fixture
 * tests share a hand-set clock that the service reads through a lambda, so expiry is reached by
 * adding to it instead of waiting. Sessions are saved in account/sessions.json under a temporary
 * directory; tests that edit this file drop the service first and then open it again to see what
 * was loaded.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include <fmt/format.h>
#include <httplib.h>

#include "account/auth.h"
#include "account_service/server.h"
#include "account_service/service.h"
#include "base/files.h"
#include "base/form.h"
#include "base/json.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace app_lib::account_service {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// The redirect to this address is only read, never followed, so the tests need no listener on the
// port.
const std::string callback = "http://127.0.0.1:52345/callback";
// Codes and both kinds of token share this shape. regex_match needs the whole string to fit, so a
// longer value fails too.
const std::regex token_form("[0-9a-f]{64}");

// Parses without exceptions: text that is not JSON gives a discarded value, which error_of then
// reports as an empty string.
json::Json body_of(const Answer& answer) { return json::Json::parse(answer.body, nullptr, false); }

// A non-empty result proves that the answer is a JSON object with a string under "error". The
// checks run in this order because a const object may only be indexed by a key it has.
std::string error_of(const Answer& answer) {
    const auto body = body_of(answer);
    return body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>()
                                                                                   : "";
}

class AccountServiceTest : public ::testing::Test {
protected:
    void SetUp() override { service = open(); }

    // Uses the same directory on each call, so a second call acts as a restart that loads what was
    // saved. The lambda reads `now` whenever it is called, so a later change of the clock reaches
    // a service that is already running. A failed open is recorded as a test failure and gives
    // null.
    std::unique_ptr<Service> open() {
        auto opened = Service::open(dir.path() / "account", [this] { return now; });
        EXPECT_TRUE(opened) << opened.error();
        return opened ? std::move(*opened) : nullptr;
    }

    // The one-time code that the sign-in page hands to the callback.
    std::string code_for(const std::string& device) {
        const Answer page = service->start({callback, "state-1", device, "1.2.5"});
        EXPECT_EQ(page.status, 302) << page.body;
        std::string code;
        // Parses what follows the '?'. Without one, find gives npos, npos + 1 wraps to 0, and the
        // whole location is parsed instead of substr throwing.
        for (const auto& [k, v] : form::parse(page.location.substr(page.location.find('?') + 1))) {
            if (k == "code") code = v;
        }
        return code;
    }

    // The device is passed apart from the code, so a code can be tried from a device it was not
    // issued to.
    Answer exchange(const std::string& code, const std::string& device) {
        return service->exchange(json::to_compact({{"code", code}, {"deviceId", device}, {"appVersion", "1.2.5"}}));
    }
    Answer refresh(const std::string& token, const std::string& device) {
        return service->refresh(json::to_compact({{"refreshToken", token}, {"deviceId", device}}));
    }
    Answer logout(const std::string& token) {
        // Doubled braces are fmt's way to write literal ones. The token goes in without JSON
        // escaping, which works because tokens are hex digits.
        return service->logout(fmt::format(R"({{"refreshToken":"{}"}})", token));
    }
    // A signed-in session's body.
    json::Json sign_in(const std::string& device = "device-1") {
        // Both steps run at the current `now`, so the session's lifetimes count from the moment of
        // this call.
        const Answer granted = exchange(code_for(device), device);
        EXPECT_EQ(granted.status, 200) << granted.body;
        return body_of(granted);
    }

    testing::TempDir dir;
    // A fixed start at 10:00 UTC lets the tests compare expiry times with literal strings.
    system_clock::time_point now = std::chrono::sys_days{std::chrono::December / 15 / 2026} + 10h;
    // Declared last so that it is destroyed first: its clock lambda reads `now`, and its files lie
    // in `dir`.
    std::unique_ptr<Service> service;
};

TEST_F(AccountServiceTest, TheSignInPageRedirectsToALoopbackCallbackOnly) {
    struct Case {
        const char* name;
        // nullopt stands for a parameter that is absent, as opposed to one that is present but
        // empty.
        std::optional<std::string> callback;
        std::optional<std::string> state;
        int status;
        std::string body_part;
    };
    const std::string bad_callback = "The sign-in callback must be http://127.0.0.1:<port>/callback.";
    // Each refused callback breaks the accepted form in one place: scheme, host, path, query, user
    // info or port. In the user-info case the real host is what follows the '@', although the text
    // begins like a loopback address. 65536 is one above the highest port.
    const std::vector<Case> cases = {
        {"loopback callback", callback, "a b/c", 302, "Connecting device device-1"},
        {"no callback", std::nullopt, "s", 400, bad_callback},
        {"host name", "http://localhost:52345/callback", "s", 400, bad_callback},
        {"https", "https://127.0.0.1:52345/callback", "s", 400, bad_callback},
        {"other path", "http://127.0.0.1:52345/other", "s", 400, bad_callback},
        {"query after the path", "http://127.0.0.1:52345/callback?x=1", "s", 400, bad_callback},
        {"user info", "http://127.0.0.1:1@evil.test/callback", "s", 400, bad_callback},
        {"port out of range", "http://127.0.0.1:65536/callback", "s", 400, bad_callback},
        {"no port", "http://127.0.0.1:/callback", "s", 400, bad_callback},
        {"no state", callback, std::nullopt, 400, "The sign-in request has no state."},
        {"empty state", callback, "", 400, "The sign-in request has no state."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Device and version are the same valid values in every case, so only the callback or the
        // state can cause a refusal.
        const Answer answer = service->start({c.callback, c.state, "device-1", "1.2.5"});
        EXPECT_EQ(answer.status, c.status);
        EXPECT_NE(answer.body.find(c.body_part), std::string::npos) << answer.body;
        if (c.status != 302) {
            // A refused request must give the browser nowhere to go, least of all the callback
            // that was just rejected.
            EXPECT_EQ(answer.location, "");
            continue;
        }
        // Skips the callback and the '?' after it. The size check below must stop the test on a
        // mismatch, since the two pairs are then read by index.
        const auto pairs = form::parse(answer.location.substr(callback.size() + 1));
        ASSERT_EQ(pairs.size(), 2u);
        EXPECT_TRUE(answer.location.starts_with(callback + "?code="));
        EXPECT_TRUE(std::regex_match(pairs[0].second, token_form));
        // The space and the slash in the state must come back unchanged after being encoded into
        // the URL and parsed again.
        EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"state", "a b/c"}));
    }
}

TEST_F(AccountServiceTest, TheSignInPageEscapesTheDeviceItNames) {
    const Answer answer = service->start({callback, "s", "<b>dev&1</b>", "1.2.5"});
    EXPECT_NE(answer.body.find("&lt;b&gt;dev&amp;1&lt;/b&gt;"), std::string::npos) << answer.body;
    // Looks for the raw tag anywhere in the page, so an id shown twice but escaped only once would
    // still fail.
    EXPECT_EQ(answer.body.find("<b>"), std::string::npos);
}

TEST_F(AccountServiceTest, CodesAreSingleUseShortLivedAndBoundToTheirDevice) {
    struct Case {
        const char* name;
        std::chrono::seconds wait;
        std::string device;  // the device named in the exchange
        bool unknown_code;
        // More than one entry means repeated use: {200, 401} says the first exchange succeeds and
        // the second finds the code spent.
        std::vector<int> statuses;  // of exchanging the same code again and again
    };
    // The two waits pin the boundary: a code still works after 59 seconds and is refused at
    // exactly 60.
    const std::vector<Case> cases = {
        {"fresh code", 0s, "device-1", false, {200, 401}}, {"just in time", 59s, "device-1", false, {200}},
        {"expired", 60s, "device-1", false, {401}},        {"another device", 0s, "device-2", false, {401, 401}},
        {"never issued", 0s, "device-1", true, {401}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sixty-four 'a's have the shape of a real code, so the refusal must come from the code
        // being unknown and not from its format.
        const std::string code = c.unknown_code ? std::string(64, 'a') : code_for("device-1");
        // The waits add up over the cases. This does no harm, because each code is issued after
        // the earlier waits and ages only by its own.
        now += c.wait;
        for (const int status : c.statuses) {
            const Answer answer = exchange(code, c.device);
            EXPECT_EQ(answer.status, status) << answer.body;
            if (status != 200) {
                EXPECT_FALSE(error_of(answer).empty()) << answer.body;
                EXPECT_FALSE(body_of(answer).contains("accessToken"));
            }
            // A code refused for another device is spent as well.
            if (c.device == "device-2") {
                EXPECT_EQ(exchange(code, "device-1").status, 401);
            }
        }
    }
}

TEST_F(AccountServiceTest, AnExchangeGrantsAnHourLongSessionForTheDevice) {
    const json::Json granted = sign_in("device-1");
    EXPECT_TRUE(std::regex_match(granted["accessToken"].get<std::string>(), token_form));
    EXPECT_TRUE(std::regex_match(granted["refreshToken"].get<std::string>(), token_form));
    const json::Json& state = granted["authState"];
    EXPECT_EQ(state["status"], "authenticated");
    EXPECT_EQ(state["deviceId"], "device-1");
    EXPECT_EQ(state["entitlementStatus"], "active");
    // The clock still stands at 10:00, so a session of one hour ends at 11:00.
    EXPECT_EQ(state["expiresAt"], "2026-12-15T11:00:00+00:00");
    EXPECT_TRUE(state["email"].is_null());
    EXPECT_FALSE(state["userId"].get<std::string>().empty());
    EXPECT_FALSE(state["sessionId"].get<std::string>().empty());
}

TEST_F(AccountServiceTest, RefreshRotatesTheTokensAndLogoutRevokesThem) {
    const json::Json first = sign_in();
    const std::string token1 = first["refreshToken"];
    // Stays inside the first hour. The new expiry counts from the renewal, 10:50 plus one hour,
    // and not from the old end at 11:00.
    now += 50min;
    const Answer renewed = refresh(token1, "device-1");
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    const json::Json second = body_of(renewed);
    const std::string token2 = second["refreshToken"];
    EXPECT_NE(token2, token1);
    EXPECT_NE(second["accessToken"], first["accessToken"]);
    // Renewal swaps the tokens inside the same session; it does not open a new one.
    EXPECT_EQ(second["authState"]["sessionId"], first["authState"]["sessionId"]);
    EXPECT_EQ(second["authState"]["expiresAt"], "2026-12-15T11:50:00+00:00");

    struct Case {
        const char* name;
        std::string token;
        std::string device;
        int status;
    };
    // These refusals run before the logout on purpose: token2 must still be accepted there, which
    // shows that trying it from another device does not use it up, unlike a sign-in code.
    for (const auto& c : std::vector<Case>{{"rotated-out token", token1, "device-1", 401},
                                           {"another device", token2, "device-2", 401},
                                           {"not JSON", "", "", 400}}) {
        SCOPED_TRACE(c.name);
        // Status 400 selects the body that is not JSON, so that case leaves its token and device
        // empty.
        const Answer answer = c.status == 400 ? service->refresh("refresh please") : refresh(c.token, c.device);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_FALSE(error_of(answer).empty()) << answer.body;
    }

    EXPECT_EQ(logout(token2).status, 200);
    EXPECT_EQ(refresh(token2, "device-1").status, 401);
    // The first logout removed the session, so the same token no longer matches anything.
    EXPECT_EQ(logout(token2).status, 401);
}

TEST_F(AccountServiceTest, SessionsSurviveARestartInPrivateFilesWithoutTheTokens) {
    const json::Json granted = sign_in();
    const std::string token = granted["refreshToken"];
    // The new service is opened and loads the file before the assignment destroys the old one, so
    // the session must already have been saved at sign-in.
    service = open();
    const Answer renewed = refresh(token, "device-1");
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    EXPECT_EQ(body_of(renewed)["authState"]["userId"], granted["authState"]["userId"]);

    struct stat dir_info {
    }, file_info{};
    ASSERT_EQ(::stat((dir.path() / "account").c_str(), &dir_info), 0);
    ASSERT_EQ(::stat((dir.path() / "account" / "sessions.json").c_str(), &file_info), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds. Only the
    // owner may enter the directory or read the file.
    EXPECT_EQ(dir_info.st_mode & 0777, 0700u);
    EXPECT_EQ(file_info.st_mode & 0777, 0600u);
    const auto text = paths::read_utf8_file(dir.path() / "account" / "sessions.json");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find(token), std::string::npos);
    EXPECT_EQ(text->find(body_of(renewed)["refreshToken"].get<std::string>()), std::string::npos);
    // Finding the device id proves that the session really is in this text, so the two missing
    // tokens above are not due to an empty file.
    EXPECT_NE(text->find("device-1"), std::string::npos);
}

TEST_F(AccountServiceTest, ADamagedSessionFileIsSetAsideAndTheServiceStartsWithNoSessions) {
    const auto account = dir.path() / "account";
    const auto file = account / "sessions.json";
    const std::string old_token = sign_in()["refreshToken"];
    service.reset();
    struct Case {
        const char* name;
        std::string contents;
    };
    // Each entry has one fault. The over-limit one is valid JSON padded with small_file_limit
    // spaces, so only its length is wrong, and the byte \xff can never occur in UTF-8. The last
    // one parses and has a list, but its session lacks a needed field.
    const std::vector<Case> cases = {
        {"not JSON", "{not json"},
        {"over the read limit", R"({"userId":"u","sessions":[]})" + std::string(paths::small_file_limit, ' ')},
        {"not UTF-8", "{\"userId\":\"\xff\",\"sessions\":[]}"},
        {"no sessions list", R"({"userId":"u"})"},
        {"a session without its digest", R"({"userId":"u","sessions":[{"sessionId":"s","deviceId":"device-1"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the set-aside file of the previous case, so exactly one is expected below.
        std::filesystem::remove_all(account);
        std::filesystem::create_directories(account);
        ASSERT_TRUE(paths::replace_file(file, c.contents));
        service = open();
        ASSERT_TRUE(service);
        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(account)) {
            if (entry.path().filename().string().starts_with("sessions.json.damaged-")) aside.push_back(entry.path());
        }
        ASSERT_EQ(aside.size(), 1u);
        // The damaged file must be kept byte for byte, including the padding and the invalid byte.
        EXPECT_EQ(testing::read_file(aside[0]), c.contents);
        // Opening alone must write a new, empty session file, before anyone signs in.
        const auto fresh = paths::read_utf8_file(file);
        ASSERT_TRUE(fresh) << fresh.error();
        EXPECT_EQ(json::Json::parse(*fresh)["sessions"].size(), 0u);
        EXPECT_EQ(refresh(old_token, "device-1").status, 401);
        // Shows that the restarted service still grants sessions; sign_in itself records a failure
        // if it does not.
        sign_in();
    }
}

TEST_F(AccountServiceTest, ASessionFileThatCannotBeOpenedIsLeftAndTheServiceDoesNotStart) {
    service.reset();
    const auto file = dir.path() / "account" / "sessions.json";
    std::filesystem::remove(file);
    // A directory under the file's name exists but cannot be read as a file, even by a user whom
    // permission bits would not stop. Unlike damaged contents, this must not be moved aside, as
    // nothing is known about what is there.
    std::filesystem::create_directory(file);
    const auto opened = Service::open(dir.path() / "account");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("Cannot read the session file"), std::string::npos) << opened.error();
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(AccountServiceTest, LeftoverTemporaryFilesOfInterruptedSavesAreRemovedAtStart) {
    service.reset();
    const auto account = dir.path() / "account";
    // Only the prefix ".sessions.json." followed by exactly six characters counts as a leftover.
    // "toolong1" has eight, and "notes.txt" lacks the prefix, so both stay.
    for (const char* name :
         {".sessions.json.a1B2c3", ".sessions.json.XXXXXX", "notes.txt", ".sessions.json.toolong1"}) {
        ASSERT_TRUE(paths::replace_file(account / name, "x"));
    }
    service = open();
    EXPECT_FALSE(std::filesystem::exists(account / ".sessions.json.a1B2c3"));
    EXPECT_FALSE(std::filesystem::exists(account / ".sessions.json.XXXXXX"));
    EXPECT_TRUE(std::filesystem::exists(account / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(account / ".sessions.json.toolong1"));
}

TEST_F(AccountServiceTest, RefreshTokensEndAfterFourWeeksUnusedAndLiveOnWhileUsed) {
    std::string token = sign_in()["refreshToken"];
    for (int i = 0; i < 3; ++i) {
        // Three steps of 27 days make 81 days, far past four weeks, so the session lives on only
        // if each renewal starts its lifetime afresh.
        now += std::chrono::days(27);
        const Answer renewed = refresh(token, "device-1");
        ASSERT_EQ(renewed.status, 200) << renewed.body;
        token = body_of(renewed)["refreshToken"];
    }
    // Exactly 28 days without use is already too long; the end of the lifetime is not part of it.
    now += std::chrono::days(28);
    const Answer ended = refresh(token, "device-1");
    EXPECT_EQ(ended.status, 401);
    EXPECT_EQ(error_of(ended), "This session has expired after weeks without use. Sign in again.");
    // Ended sessions are not kept.
    service = open();
    const auto text = paths::read_utf8_file(dir.path() / "account" / "sessions.json");
    ASSERT_TRUE(text);
    EXPECT_EQ(json::Json::parse(*text)["sessions"].size(), 0u) << *text;
}

TEST_F(AccountServiceTest, SessionsSavedBeforeRefreshTokensAgedGetTheirWholeLifetime) {
    const std::string token = sign_in()["refreshToken"];
    service.reset();
    const auto file = dir.path() / "account" / "sessions.json";
    json::Json stored = json::Json::parse(*paths::read_utf8_file(file));
    // Removing the field gives the record the shape it had before expiry was stored.
    stored["sessions"][0].erase("refreshExpiresAt");
    ASSERT_TRUE(paths::replace_file(file, json::to_pretty(stored)));
    // Counted from the sign-in, the session would have ended long ago. It is accepted because a
    // record without an expiry gets its full lifetime from loading.
    now += std::chrono::days(400);
    service = open();
    EXPECT_EQ(refresh(token, "device-1").status, 200);
}

TEST_F(AccountServiceTest, EachDeviceKeepsItsNewestSessions) {
    // This is the oldest session of all, so its survival below shows that the limit counts each
    // device by itself.
    const std::string other = sign_in("device-2")["refreshToken"];
    std::vector<std::string> tokens;
    for (int i = 0; i < 5; ++i) tokens.push_back(sign_in("device-1")["refreshToken"]);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(i);
        // Tokens are in order of sign-in, so the oldest ones must be gone. With a limit of 3, for
        // example, 5 - 3 = 2 and tokens 0 and 1 are refused. The subtraction is unsigned and needs
        // a limit of at most 5.
        EXPECT_EQ(refresh(tokens[i], "device-1").status, i < tokens.size() - sessions_per_device ? 401 : 200);
    }
    EXPECT_EQ(refresh(other, "device-2").status, 200);
    const auto text = paths::read_utf8_file(dir.path() / "account" / "sessions.json");
    // Renewals replace tokens in place, so they add no records; the extra one belongs to device-2.
    EXPECT_EQ(json::Json::parse(*text)["sessions"].size(), sessions_per_device + 1);
}

TEST_F(AccountServiceTest, SessionsBeyondTheBoundEndTheLeastRecentlyUsedAndTheSavedFileLoads) {
    // Device ids at their longest, each byte written as a six-byte JSON escape.
    const auto device = [](std::size_t i) {
        // Four digits keep the ids distinct and fill the length exactly. With one session per
        // device, the limit per device plays no part here.
        return fmt::format("{:04}", i) + std::string(device_id_bytes - 4, '\x01');
    };
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < sessions_kept; ++i) tokens.push_back(sign_in(device(i))["refreshToken"]);
    // Renewed, the first becomes the most recently used; the second is now the least.
    const Answer renewed = refresh(tokens[0], device(0));
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    tokens[0] = body_of(renewed)["refreshToken"];
    // One session more than are kept, so the least recently used, at index 1, has to go.
    sign_in(device(sessions_kept));
    EXPECT_EQ(refresh(tokens[1], device(1)).status, 401);
    // Checks the renewed first session, the next oldest after the one that ended, and the last of
    // the loop. The new tokens are stored because the first is needed again after the restart.
    for (const std::size_t i : {std::size_t{0}, std::size_t{2}, sessions_kept - 1}) {
        SCOPED_TRACE(i);
        const Answer answer = refresh(tokens[i], device(i));
        EXPECT_EQ(answer.status, 200) << answer.body;
        tokens[i] = body_of(answer)["refreshToken"];
    }

    const auto file = dir.path() / "account" / "sessions.json";
    // Even a full list of the longest ids must stay far below the read limit, or the service would
    // set aside its own file as damaged at the next start.
    EXPECT_LT(std::filesystem::file_size(file), paths::small_file_limit / 8);
    service = open();
    ASSERT_TRUE(service);
    const auto text = paths::read_utf8_file(file);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(json::Json::parse(*text)["sessions"].size(), sessions_kept);
    EXPECT_EQ(refresh(tokens[0], device(0)).status, 200);
}

TEST_F(AccountServiceTest, AFileWithMoreSessionsThanTheBoundKeepsItsNewest) {
    for (std::size_t i = 0; i < 5; ++i) sign_in(fmt::format("device-{}", i));
    service.reset();
    const auto file = dir.path() / "account" / "sessions.json";
    json::Json stored = json::Json::parse(*paths::read_utf8_file(file));
    // A reference into `stored`, so the inserts below change the document that is written back.
    // Copies of the first record go in front until there are five too many, which leaves the five
    // real sessions at the end, newest last.
    json::Json& sessions = stored["sessions"];
    while (sessions.size() < sessions_kept + 5) sessions.insert(sessions.begin(), sessions[0]);
    ASSERT_TRUE(paths::replace_file(file, json::to_pretty(stored)));
    service = open();
    const json::Json loaded = json::Json::parse(*paths::read_utf8_file(file));
    // The trimmed list is already on disk after opening, without any sign-in or renewal.
    ASSERT_EQ(loaded["sessions"].size(), sessions_kept);
    EXPECT_EQ(loaded["sessions"].back(), stored["sessions"].back());
}

TEST_F(AccountServiceTest, DeviceIdsLongerThanTheRecordsAllowAreRefused) {
    // The limit itself is allowed; one byte more is refused.
    EXPECT_EQ(service->start({callback, "s", std::string(device_id_bytes, 'd'), "1.2.5"}).status, 302);
    const Answer refused = service->start({callback, "s", std::string(device_id_bytes + 1, 'd'), "1.2.5"});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, fmt::format("The device id is longer than {} bytes.\n", device_id_bytes));
    EXPECT_EQ(refused.location, "");
}

TEST_F(AccountServiceTest, WaitingCodesAreBoundedPerDeviceAndInAll) {
    const auto start = [&](const std::string& device) { return service->start({callback, "s", device, "1.2.5"}); };
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < pending_codes_per_device; ++i) codes.push_back(code_for("device-1"));
    const Answer refused = start("device-1");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, "Too many sign-ins of this device are waiting; try again in a minute.\n");
    EXPECT_EQ(refused.location, "");
    // Using a code frees its place, and so does its expiry.
    EXPECT_EQ(exchange(codes.back(), "device-1").status, 200);
    // code_for expects a redirect, so this proves that the exchange made room for one more code.
    codes.back() = code_for("device-1");
    now += code_lifetime;
    EXPECT_EQ(exchange(codes[0], "device-1").status, 401);
    codes.clear();
    // The device can fill its whole share again, so expired codes no longer count against it.
    for (std::size_t i = 0; i < pending_codes_per_device; ++i) codes.push_back(code_for("device-1"));

    // Beyond all the codes kept, the oldest ends: here the first of device-1's.
    for (std::size_t i = pending_codes_per_device; i < pending_codes; ++i) {
        ASSERT_EQ(start(fmt::format("device-{}", i / pending_codes_per_device + 2)).status, 302) << i;
    }
    const std::string newest = code_for("device-other");
    EXPECT_EQ(exchange(codes[0], "device-1").status, 401);
    EXPECT_EQ(exchange(codes[1], "device-1").status, 200);
    EXPECT_EQ(exchange(newest, "device-other").status, 200);
}

// The program's own client against the service behind its server.
TEST(AccountServiceOverHttp, TheProgramsClientSignsInRefreshesAndReadsTheRefusals) {
    testing::TempDir dir;
    // Port 0 lets the system pick a free port; the real one is read back through url() and port().
    auto server = Server::start(dir.path(), 0);
    ASSERT_TRUE(server) << server.error();
    const std::string url = (*server)->url();
    // Points the program's client at this server. It has to be set before the first call that
    // builds a URL.
    const testing::ScopedEnv base("BRANSEL_AUTH_BASE_URL", url);

    httplib::Client browser("127.0.0.1", (*server)->port());
    const auto start_url = account::auth::build_browser_auth_url(callback, "state-9", "device-9", "1.2.5");
    // The browser client already knows host and port, so only the path and query are passed on.
    const auto page = browser.Get(start_url.substr(url.size()));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 302);
    const std::string location = page->get_header_value("Location");
    ASSERT_TRUE(location.starts_with(callback + "?code=")) << location;
    std::map<std::string, std::string> query;
    // Indexing a missing key later gives an empty string, so an absent parameter fails a check
    // instead of throwing.
    for (auto& [k, v] : form::parse(location.substr(location.find('?') + 1))) query[k] = v;
    EXPECT_EQ(query["state"], "state-9");

    const auto granted = account::auth::exchange_code(query["code"], "device-9", "1.2.5");
    ASSERT_TRUE(granted) << granted.error();
    EXPECT_EQ(granted->auth_state.status, store::state::AuthStatus::Authenticated);
    EXPECT_EQ(granted->auth_state.device_id, "device-9");
    const auto again = account::auth::exchange_code(query["code"], "device-9", "1.2.5");
    ASSERT_FALSE(again);
    // The wording comes from the service, so this shows that the client passes the server's
    // message on.
    EXPECT_TRUE(again.error().starts_with("This sign-in code is not valid")) << again.error();

    const auto renewed = account::auth::refresh_session(granted->refresh_token, "device-9");
    ASSERT_TRUE(renewed) << renewed.error().text;
    // Takes the renewed token, since the renewal has already replaced the granted one.
    EXPECT_TRUE(account::auth::logout_session(renewed->refresh_token));
    const auto revoked = account::auth::refresh_session(renewed->refresh_token, "device-9");
    ASSERT_FALSE(revoked);
    EXPECT_TRUE(revoked.error().text.starts_with("This session has ended")) << revoked.error().text;
    EXPECT_TRUE(account::auth::refused(revoked.error()));

    const auto bad = browser.Get("/desktop-auth/start?callback=http%3A%2F%2Fevil.test%2Fcallback&state=s&deviceId=d");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(bad->body, "The sign-in callback must be http://127.0.0.1:<port>/callback.\n");
}

}  // namespace
}  // namespace app_lib::account_service
