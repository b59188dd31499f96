/*
 * Pins the JSON form of the stored records in both directions: the exact text that to_json leads
 * to, and what from_json_text and from_json_value accept or refuse. The two readers share field
 * rules such as required keys, fallbacks and positional arrays, but from_json_text adds a line and
 * column to its errors, while from_json_value works on a parsed Json and has none to give. Error
 * messages are compared as whole strings, so wording and position are part of the contract.
 * Columns count the bytes read so far on the line, so an empty document fails at column 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "store/records.h"

namespace app_lib::store::state {
namespace {

using json::to_compact;
using json::to_pretty;

TEST(RecordsWrite, FreshSettingsHaveAllSeventeenKeysInOrder) {
    // Key order and default values are both fixed by this one string; a reordered field fails it
    // as surely as a changed default.
    EXPECT_EQ(to_compact(to_json(Settings::defaults())),
              R"({"hotkey":"MetaLeft+ShiftLeft+Space","launchAtLogin":true,"playSoundOnComplete":false,)"
              R"("autoDismissOverlay":true,"smartFormatting":true,"inputDevice":"default",)"
              R"("model":"parakeet-tdt-0.6b","language":"english","onboardingComplete":false,)"
              R"("aiCleanup":true,"overlayPosition":"bottom","showPassiveOverlay":true,)"
              R"("toneMode":"message","historyRetentionDays":0,"helpImprove":false,"beamSearch":false,)"
              R"("pasteWithCtrlShiftV":false})");
}

TEST(RecordsWrite, LockedAuthStateWritesAbsentOptionalsAsNull) {
    // An optional without a value is written as null and its key stays, so the document has the
    // same seven keys whether or not the user is signed in.
    EXPECT_EQ(to_pretty(to_json(AuthState::locked("d-1"))),
              "{\n  \"status\": \"locked\",\n  \"userId\": null,\n  \"email\": null,\n"
              "  \"deviceId\": \"d-1\",\n  \"sessionId\": null,\n  \"entitlementStatus\": \"inactive\",\n"
              "  \"expiresAt\": null\n}");
    AuthState s = AuthState::locked("d");
    s.status = AuthStatus::Authenticated;
    s.user_id = "u";
    s.email = "a@b.c";
    s.session_id = "s";
    s.entitlement_status = "active";
    s.expires_at = "2026-01-01T00:00:00+00:00";
    EXPECT_EQ(to_compact(to_json(s)),
              R"({"status":"authenticated","userId":"u","email":"a@b.c","deviceId":"d","sessionId":"s",)"
              R"("entitlementStatus":"active","expiresAt":"2026-01-01T00:00:00+00:00"})");
    EXPECT_EQ(to_string(AuthStatus::Authenticating), "authenticating");
}

TEST(RecordsWrite, OtherRecordsInDeclarationOrder) {
    EXPECT_EQ(
        to_compact(to_json(TranscriptionEntry{"hi \"you\"", "2026-01-02T03:04:05.123+00:00", 2, 340, 1200, true})),
        R"({"text":"hi \"you\"","timestamp":"2026-01-02T03:04:05.123+00:00","wordCount":2,)"
        R"("durationMs":340,"speechDurationMs":1200,"wasCleanedUp":true})");
    EXPECT_EQ(to_compact(to_json(TranscriptionResult{"hi", 1, 5, false})),
              R"({"text":"hi","wordCount":1,"durationMs":5,"wasCleanedUp":false})");
    EXPECT_EQ(to_compact(to_json(std::vector<SnippetEntry>{{"sig", "Best,\nMe"}})),
              R"([{"trigger":"sig","expansion":"Best,\nMe"}])");
    EXPECT_EQ(to_compact(to_json(std::vector<DictionaryEntry>{})), "[]");
    EXPECT_EQ(to_compact(to_json(DictionaryEntry{"teh", "the"})), R"({"from":"teh","to":"the"})");
    EXPECT_EQ(to_compact(to_json(AudioDevice{"Mic", "hw:1"})), R"({"name":"Mic","id":"hw:1"})");
    // The largest unsigned 64-bit value, 2^64 - 1, would lose digits as a double and turn negative
    // as a signed integer.
    EXPECT_EQ(to_compact(to_json(ModelStatus{"m", true, 18446744073709551615ull})),
              R"({"model":"m","downloaded":true,"sizeBytes":18446744073709551615})");
    EXPECT_EQ(to_compact(to_json(IndicEngineState{"ready", "ok"})), R"({"status":"ready","message":"ok"})");
}

TEST(RecordsWrite, FloatBarsUseTheirShortestForm) {
    // Digits are chosen for float, not double: 0.6f widened to double would print as
    // 0.6000000238418579. A whole number keeps its .0, so it still reads as a floating point
    // value.
    EXPECT_EQ(to_compact(to_json(AmplitudeData{{0.6f, 0.0f, 1.0f, 0.123456789f, 0.0005f, 1e-7f}})),
              R"({"bars":[0.6,0.0,1.0,0.12345679,0.0005,1e-7]})");
    EXPECT_EQ(to_pretty(to_json(AmplitudeData{})), "{\n  \"bars\": []\n}");
}

}  // namespace
}  // namespace app_lib::store::state

namespace app_lib::store::state {
namespace {

TEST(RecordsRead, WrittenRecordsReadBack) {
    const Settings fresh = Settings::defaults();
    EXPECT_EQ(from_json_text<Settings>(json::to_pretty(to_json(fresh))), fresh);
    EXPECT_EQ(from_json_value<Settings>(to_json(fresh)), fresh);
    AuthState auth = AuthState::locked("dev");
    auth.email = "a@b";
    EXPECT_EQ(from_json_text<AuthState>(json::to_compact(to_json(auth))), auth);
    EXPECT_EQ(from_json_value<AuthState>(to_json(auth)), auth);
    // The first text holds a two-byte letter, a quote, a backslash and a line break, so escaping
    // must be undone exactly for the comparison to hold.
    const std::vector<TranscriptionEntry> history{{"a\u00e9\"\\\n", "t", 1, 2, 3, true}, {"b", "u", 0, 0, 0, false}};
    EXPECT_EQ(from_json_text<std::vector<TranscriptionEntry>>(json::to_pretty(to_json(history))), history);
    EXPECT_EQ(from_json_value<std::vector<TranscriptionEntry>>(to_json(history)), history);
}

}  // namespace
}  // namespace app_lib::store::state

namespace app_lib::store::state {
namespace {

// The eight required keys of a settings document, without the closing brace.
const std::string required_settings =
    R"({"hotkey":"K","launchAtLogin":false,"playSoundOnComplete":true,"autoDismissOverlay":false,)"
    R"("smartFormatting":false,"inputDevice":"mic","model":"m1","onboardingComplete":true)";

TEST(RecordsRead, MissingOptionalSettingsTakeTheirOwnFallbacks) {
    // Only the brace is added, so the nine keys left out must come from the reader's fallbacks.
    auto s = from_json_text<Settings>(required_settings + "}");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->hotkey, "K");
    EXPECT_FALSE(s->launch_at_login);
    EXPECT_TRUE(s->play_sound_on_complete);
    EXPECT_EQ(s->input_device, "mic");
    EXPECT_EQ(s->model, "m1");
    EXPECT_TRUE(s->onboarding_complete);
    EXPECT_EQ(s->language, "english");
    EXPECT_FALSE(s->ai_cleanup);  // unlike a fresh configuration
    EXPECT_TRUE(Settings::defaults().ai_cleanup);
    EXPECT_EQ(s->overlay_position, "bottom");
    EXPECT_TRUE(s->show_passive_overlay);
    EXPECT_EQ(s->tone_mode, "message");
    EXPECT_EQ(s->history_retention_days, 0);
    EXPECT_FALSE(s->help_improve);
    EXPECT_FALSE(s->beam_search);
    EXPECT_FALSE(s->paste_with_ctrl_shift_v);
}

TEST(RecordsRead, EveryRequiredSettingsKeyIsRequired) {
    // Starting from a full document and erasing one key at a time leaves that key as the only
    // possible cause of the error.
    const Json full = to_json(Settings::defaults());
    for (const char* key : {"hotkey", "launchAtLogin", "playSoundOnComplete", "autoDismissOverlay", "smartFormatting",
                            "inputDevice", "model", "onboardingComplete"}) {
        Json doc = full;
        doc.erase(key);
        EXPECT_EQ(from_json_value<Settings>(doc).error(), std::string("missing field `") + key + "`");
        // The missing key is noticed when the object closes, so the column is that of the last
        // brace, which is the length of the compact text.
        EXPECT_EQ(from_json_text<Settings>(json::to_compact(doc)).error(),
                  std::string("missing field `") + key + "` at line 1 column " +
                      std::to_string(json::to_compact(doc).size()));
    }
}

TEST(RecordsRead, OlderModelKeyUnknownKeysAndNegativeRetention) {
    // whisperModel fills the model field when model is absent. beam_search is not the key
    // beamSearch, so it is skipped like futureKey and the setting stays false. The number 1e400 is
    // too large for a double, yet does not fail the read inside a value that is skipped.
    auto s = from_json_text<Settings>(
        R"({"hotkey":"K","launchAtLogin":true,"playSoundOnComplete":true,"autoDismissOverlay":true,)"
        R"("smartFormatting":true,"inputDevice":"mic","whisperModel":"old","onboardingComplete":true,)"
        R"("beam_search":true,"futureKey":{"nested":[1,{"x":null}],"n":1e400},"historyRetentionDays":-5,"aiCleanup":true})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->model, "old");
    EXPECT_FALSE(s->beam_search);
    // The reader keeps a negative retention as it stands; it is prune_history that treats it as no
    // limit.
    EXPECT_EQ(s->history_retention_days, -5);
    EXPECT_TRUE(s->ai_cleanup);
}

TEST(RecordsRead, PositionalSettings) {
    // An array is read by position. Nine values reach as far as onboardingComplete, the last
    // required field, and the remaining eight take their fallbacks.
    auto nine = from_json_text<Settings>(R"(["K",true,false,true,true,"mic","m1","gujarati",true])");
    ASSERT_TRUE(nine) << nine.error();
    EXPECT_EQ(nine->language, "gujarati");
    EXPECT_TRUE(nine->onboarding_complete);
    EXPECT_FALSE(nine->ai_cleanup);
    EXPECT_EQ(nine->tone_mode, "message");
    EXPECT_TRUE(nine->show_passive_overlay);
    const Settings fresh = Settings::defaults();
    const Json object = to_json(fresh);
    Json all = Json::array();
    // Iterating over the object yields its values in key order, which must be the declaration
    // order, or the values would land in the wrong fields.
    for (const auto& item : object) all.push_back(item);
    EXPECT_EQ(from_json_value<Settings>(all), fresh);
    EXPECT_EQ(from_json_text<Settings>(json::to_compact(all)), fresh);
}

TEST(RecordsRead, AuthStateOptionalsReadNullOrMissingAsAbsent) {
    auto a = from_json_text<AuthState>(
        R"({"status":"authenticated","userId":null,"deviceId":"d","entitlementStatus":"active","expiresAt":"e"})");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->status, AuthStatus::Authenticated);
    EXPECT_FALSE(a->user_id);
    EXPECT_FALSE(a->email);
    EXPECT_FALSE(a->session_id);
    EXPECT_EQ(a->expires_at, "e");
    // A unit variant may also come as a one-key object.
    auto b =
        from_json_text<AuthState>(R"({"status":{"authenticating":null},"deviceId":"d","entitlementStatus":"pending"})");
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->status, AuthStatus::Authenticating);
}

TEST(RecordsRead, HistoryEntryFallbacksAndLists) {
    auto e = from_json_text<std::vector<TranscriptionEntry>>(
        "[\n  {\"text\": \"a\", \"timestamp\": \"t\", \"wordCount\": 1, \"durationMs\": 2}\n]");
    ASSERT_TRUE(e) << e.error();
    ASSERT_EQ(e->size(), 1u);
    // speechDurationMs and wasCleanedUp are missing from the document and fall back to 0 and
    // false.
    EXPECT_EQ((*e)[0], (TranscriptionEntry{"a", "t", 1, 2, 0, false}));
    // One entry comes by position, the other by key with its keys swapped and an unknown one
    // added: order decides in an array, names decide in an object.
    auto lists = from_json_text<std::vector<DictionaryEntry>>(R"([["a","b"],{"to":"d","from":"c","x":1}])");
    ASSERT_TRUE(lists) << lists.error();
    EXPECT_EQ(*lists, (std::vector<DictionaryEntry>{{"a", "b"}, {"c", "d"}}));
    EXPECT_EQ(from_json_text<std::vector<SnippetEntry>>("[]"), std::vector<SnippetEntry>{});
}

TEST(RecordsRead, PlainValuesForCommandArguments) {
    EXPECT_EQ(from_json_value<std::string>(Json("x")), "x");
    EXPECT_EQ(from_json_value<std::string>(Json(5)).error(), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(from_json_value<std::optional<std::string>>(Json(nullptr)).value(), std::nullopt);
    // The sign makes this an invalid value and not an invalid type: -3 is an integer, but outside
    // the range of u64.
    EXPECT_EQ(from_json_value<std::uint64_t>(Json(-3)).error(), "invalid value: integer `-3`, expected u64");
    EXPECT_EQ(from_json_text<bool>(" true "), true);
}

// A document and the error it is refused with.
struct Case {
    std::string text;
    // The whole message, position included, compared for equality.
    std::string error;
};

std::string with_settings(std::string_view rest) { return required_settings + std::string(rest); }

// Type and range are told apart: 9223372036854775808 is one above the largest i64 and so an
// invalid value, while 1e2 is an invalid type although it equals 100, because its notation makes
// it a floating point number. Values under unknown keys are skipped but must still be well-formed.
TEST(RecordsRead, SettingsErrorsFromText) {
    // Length of the common start, so that a case's column is n plus the offset inside its own
    // tail.
    const std::size_t n = required_settings.size();
    const auto at = [](std::size_t column) { return " at line 1 column " + std::to_string(column); };
    // Some columns traced: a duplicate key is reported just before its colon, so the two spaces
    // after whisperModel move the error from n + 15 to n + 17. A string, number or null of the
    // wrong type is reported at its last byte, as with "yes", which ends at 35. A list or map is
    // reported just before its opening bracket, so the list that starts at 11 gives 10.
    const std::vector<Case> cases{
        {with_settings(R"(,"model":"x"})"), "duplicate field `model`" + at(n + 8)},
        {with_settings(R"(,"whisperModel"  :"x"})"), "duplicate field `model`" + at(n + 17)},
        {R"({"hotkey":"K","hotkey":"L"})", "duplicate field `hotkey`" + at(22)},
        {R"({"hotkey":"K","launchAtLogin":"yes"})", "invalid type: string \"yes\", expected a boolean" + at(35)},
        {R"({"hotkey":"K","launchAtLogin":1})", "invalid type: integer `1`, expected a boolean" + at(31)},
        {R"({"hotkey":null})", "invalid type: null, expected a string" + at(14)},
        {R"({"hotkey":["K"]})", "invalid type: sequence, expected a string" + at(10)},
        {R"({"hotkey":"a\"b\\c\n"})"
         "\n",
         "missing field `launchAtLogin`" + at(22)},
        {R"({"hotkey":"K","launchAtLogin":{}})", "invalid type: map, expected a boolean" + at(30)},
        {with_settings(R"(,"historyRetentionDays":7.5})"),
         "invalid type: floating point `7.5`, expected i64" + at(n + 27)},
        {with_settings(R"(,"historyRetentionDays":1e2})"),
         "invalid type: floating point `100.0`, expected i64" + at(n + 27)},
        {with_settings(R"(,"historyRetentionDays":9223372036854775808})"),
         "invalid value: integer `9223372036854775808`, expected i64" + at(n + 43)},
        {with_settings(R"(,"historyRetentionDays":"7"})"), "invalid type: string \"7\", expected i64" + at(n + 27)},
        {with_settings(R"(,"aiCleanup":tru})"), "expected ident" + at(n + 17)},
        {with_settings(R"(,"x":[1,]})"), "expected value" + at(n + 9)},
        {with_settings(R"(,"x":{"a" 1}})"), "expected `:`" + at(n + 11)},
        {with_settings(R"(,"x":"\q"})"), "invalid escape" + at(n + 8)},
        {with_settings(",}"), "trailing comma" + at(n + 2)},
        {with_settings(" \"x\":1}"), "expected `,` or `}`" + at(n + 2)},
        {with_settings(""), "EOF while parsing an object" + at(n)},
        {with_settings("} x"), "trailing characters" + at(n + 3)},
        {R"({"Hotkey":"K"})", "missing field `hotkey`" + at(14)},
        {"{}", "missing field `hotkey`" + at(2)},
        {"", "EOF while parsing a value" + at(0)},
        {"\xEF\xBB\xBF{}", "expected value" + at(1)},
        {"{\"hotkey\":\"K\xC3\"}", "invalid unicode code point" + at(13)},
        {"7", "invalid type: integer `7`, expected struct Settings" + at(1)},
        {"\"s\"", "invalid type: string \"s\", expected struct Settings" + at(3)},
        {R"(["K",true,false,true,true,"mic","m1","english"])",
         "invalid length 8, expected struct Settings with 17 elements" + at(47)},
        {R"(["K",true,false,true,true,"mic","m1","english",false,true,"b",true,"m",0,false,false,false,"extra"])",
         "trailing characters" + at(92)},
        {R"(["K",true,false,true,true,"mic","m1","english",false,])", "trailing comma" + at(54)},
        {"{\n  \"hotkey\": \"K\",\n  \"launchAtLogin\": 5\n}",
         "invalid type: integer `5`, expected a boolean at line 3 column 20"},
    };
    for (const auto& c : cases) {
        auto s = from_json_text<Settings>(c.text);
        ASSERT_FALSE(s) << c.text;
        EXPECT_EQ(s.error(), c.error) << c.text;
    }
}

TEST(RecordsRead, OtherRecordErrorsFromText) {
    // Takes the reader as a generic argument because the readers return Results of different
    // types. A document that is read gives the text "read", which matches none of the expected
    // errors.
    const auto fails = [](auto read, const std::string& text) {
        auto r = read(text);
        return r ? std::string("read") : r.error();
    };
    const auto auth = [](const std::string& t) { return from_json_text<AuthState>(t); };
    const auto history = [](const std::string& t) { return from_json_text<std::vector<TranscriptionEntry>>(t); };
    const auto snippets = [](const std::string& t) { return from_json_text<std::vector<SnippetEntry>>(t); };
    const auto dictionary = [](const std::string& t) { return from_json_text<std::vector<DictionaryEntry>>(t); };

    // Variant names are matched exactly, so a capital letter or a space at the end makes an
    // unknown one.
    EXPECT_EQ(
        fails(auth, R"({"status":"Locked","deviceId":"d","entitlementStatus":"inactive"})"),
        "unknown variant `Locked`, expected one of `locked`, `authenticating`, `authenticated` at line 1 column 18");
    EXPECT_EQ(
        fails(auth, R"({"status":"locked ","deviceId":"d","entitlementStatus":"inactive"})"),
        "unknown variant `locked `, expected one of `locked`, `authenticating`, `authenticated` at line 1 column 19");
    // The text reader reports a number here as a syntax error; the same mistake in a parsed value
    // gives an invalid type error in the next test.
    EXPECT_EQ(fails(auth, R"({"status":1,"deviceId":"d"})"), "expected value at line 1 column 11");
    // deviceId is missing as well, but fields are read in document order and the bad userId comes
    // first; a missing field is reported only at the closing brace.
    EXPECT_EQ(fails(auth, R"({"status":"locked","userId":5})"),
              "invalid type: integer `5`, expected a string at line 1 column 29");
    EXPECT_EQ(fails(auth, R"({"status":"locked","deviceId":"d"})"),
              "missing field `entitlementStatus` at line 1 column 34");
    // The 5 is not the length of the array, which is 4. The fifth field, sessionId, is optional
    // and falls back to absent; entitlementStatus is required, and its index counted from 0 is 5.
    EXPECT_EQ(fails(auth, R"(["locked",null,null,"d"])"),
              "invalid length 5, expected struct AuthState with 7 elements at line 1 column 24");
    EXPECT_EQ(fails(history, R"([{"text":"a","timestamp":"t","wordCount":-1,"durationMs":0}])"),
              "invalid value: integer `-1`, expected u64 at line 1 column 43");
    EXPECT_EQ(fails(history, R"([{"text":"a","timestamp":"t","wordCount":1.0,"durationMs":0}])"),
              "invalid type: floating point `1.0`, expected u64 at line 1 column 44");
    EXPECT_EQ(fails(history, R"([{"text":"a","timestamp":"t","wordCount":1}])"),
              "missing field `durationMs` at line 1 column 43");
    // Column 0, because the error comes before the opening brace is read.
    EXPECT_EQ(fails(snippets, "{}"), "invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(fails(snippets, R"([{"trigger":"a","expansion":"b"},])"), "trailing comma at line 1 column 34");
    // The entry's own error comes first, at its closing brace in column 16; the missing end of the
    // list is not reached.
    EXPECT_EQ(fails(snippets, "[{\"trigger\":\"a\"}\n"), "missing field `expansion` at line 1 column 16");
    EXPECT_EQ(fails(dictionary, R"([["a","b"],["c"]])"),
              "invalid length 1, expected struct DictionaryEntry with 2 elements at line 1 column 16");
    // An extra element is reported where it begins: the two brackets take 2 bytes, "a" and "b"
    // with their commas the next 8, so "c" begins at 11.
    EXPECT_EQ(fails(dictionary, R"([["a","b","c"]])"), "trailing characters at line 1 column 11");
    EXPECT_EQ(fails(dictionary, "[\n  {\"from\": \"a\"}\n]"), "missing field `to` at line 2 column 15");
}

TEST(RecordsRead, ErrorsFromAParsedValueCarryNoPosition) {
    // ASSERT cannot be used in a lambda that returns a value, so a text that fails to parse is
    // reported with EXPECT.
    const auto value = [](const char* text) {
        auto v = json::parse(text);
        EXPECT_TRUE(v) << text;
        return *v;
    };
    // An eighteenth element, trailing characters when read from text, is named by its length here
    // because the whole array is known. In the last case the message escapes the string again, so
    // its quote, line break and backslash show up as escape sequences and the message stays on one
    // line.
    const std::vector<std::pair<Result<Settings>, std::string>> settings{
        {from_json_value<Settings>(value(R"({"hotkey":"K","launchAtLogin":"yes"})")),
         "invalid type: string \"yes\", expected a boolean"},
        {from_json_value<Settings>(value(R"({"hotkey":"K","model":"a","whisperModel":"b"})")),
         "duplicate field `model`"},
        {from_json_value<Settings>(value(R"(["K",true,false,true,true,"mic","m1","english"])")),
         "invalid length 8, expected struct Settings with 17 elements"},
        {from_json_value<Settings>(
             value(R"(["K",true,false,true,true,"mic","m1","english",false,true,"b",true,"m",0,false,false,false,1])")),
         "invalid length 18, expected fewer elements in array"},
        {from_json_value<Settings>(value("null")), "invalid type: null, expected struct Settings"},
        {from_json_value<Settings>(value(R"({"hotkey":"a\"\n"})")), "missing field `launchAtLogin`"},
        {from_json_value<Settings>(value(
             R"({"hotkey":"K","launchAtLogin":true,"playSoundOnComplete":true,"autoDismissOverlay":true,"smartFormatting":true,"inputDevice":"mic","model":"m","onboardingComplete":true,"historyRetentionDays":7.5})")),
         "invalid type: floating point `7.5`, expected i64"},
        {from_json_value<Settings>(value(R"({"hotkey":"a\"\n","launchAtLogin":"a\"\n\\"})")),
         "invalid type: string \"a\\\"\\n\\\\\", expected a boolean"},
    };
    for (const auto& [result, error] : settings) {
        ASSERT_FALSE(result) << error;
        EXPECT_EQ(result.error(), error);
    }
    EXPECT_EQ(from_json_value<AuthState>(value(R"({"status":"LOCKED"})")).error(),
              "unknown variant `LOCKED`, expected one of `locked`, `authenticating`, `authenticated`");
    EXPECT_EQ(from_json_value<AuthState>(value(R"({"status":3})")).error(),
              "invalid type: integer `3`, expected string or map");
    EXPECT_EQ(from_json_value<std::vector<TranscriptionEntry>>(
                  value(R"([{"text":"a","timestamp":"t","wordCount":-1,"durationMs":0}])"))
                  .error(),
              "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(from_json_value<std::vector<SnippetEntry>>(value(R"({"entries":[]})")).error(),
              "invalid type: map, expected a sequence");
    // Neither the position nor the entry's index is in the message, only the name of the field.
    EXPECT_EQ(from_json_value<std::vector<DictionaryEntry>>(value(R"([{"from":"a"}])")).error(), "missing field `to`");
}

}  // namespace
}  // namespace app_lib::store::state
