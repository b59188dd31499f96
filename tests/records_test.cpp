/*
 * Fixes the JSON form of the application's state records and checks that it can be read back. The
 * writing tests compare whole strings, compact or indented, so a key's name, its place and the
 * form of each value all count. The reading tests send records through both ways in,
 * from_json_text for text and from_json_value for a parsed value, and compare them with the
 * originals. A field added to a record needs its key added to the strings here.
 */
#include <gtest/gtest.h>

#include "records.h"

namespace app_lib::state {
namespace {

using json::to_compact;
using json::to_pretty;

TEST(RecordsWrite, FreshSettingsHaveAllSixteenKeysInOrder) {
    // The raw strings side by side are joined into one, so the split between lines adds nothing to
    // the expected text.
    EXPECT_EQ(to_compact(to_json(Settings::defaults())),
              R"({"hotkey":"MetaLeft+ShiftLeft+Space","launchAtLogin":true,"playSoundOnComplete":false,)"
              R"("autoDismissOverlay":true,"smartFormatting":true,"inputDevice":"default",)"
              R"("model":"parakeet-tdt-0.6b","language":"english","onboardingComplete":false,)"
              R"("aiCleanup":true,"overlayPosition":"bottom","showPassiveOverlay":true,)"
              R"("toneMode":"message","historyRetentionDays":0,"helpImprove":false,"beamSearch":false})");
}

TEST(RecordsWrite, LockedAuthStateWritesAbsentOptionalsAsNull) {
    // An optional without a value keeps its key and is written as null, so the set of keys is the
    // same whether locked or signed in.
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
    // The records are filled by position: 2, 340 and 1200 must come out as wordCount, durationMs
    // and speechDurationMs.
    EXPECT_EQ(to_compact(to_json(TranscriptionEntry{"hi \"you\"", "2026-01-02T03:04:05.123+00:00", 2, 340, 1200, true})),
              R"({"text":"hi \"you\"","timestamp":"2026-01-02T03:04:05.123+00:00","wordCount":2,)"
              R"("durationMs":340,"speechDurationMs":1200,"wasCleanedUp":true})");
    EXPECT_EQ(to_compact(to_json(TranscriptionResult{"hi", 1, 5, false})),
              R"({"text":"hi","wordCount":1,"durationMs":5,"wasCleanedUp":false})");
    EXPECT_EQ(to_compact(to_json(std::vector<SnippetEntry>{{"sig", "Best,\nMe"}})),
              R"([{"trigger":"sig","expansion":"Best,\nMe"}])");
    EXPECT_EQ(to_compact(to_json(std::vector<DictionaryEntry>{})), "[]");
    EXPECT_EQ(to_compact(to_json(DictionaryEntry{"teh", "the"})), R"({"from":"teh","to":"the"})");
    EXPECT_EQ(to_compact(to_json(AudioDevice{"Mic", "hw:1"})), R"({"name":"Mic","id":"hw:1"})");
    // The size is the largest unsigned 64-bit number. A signed integer can't hold it and a double
    // would round it, so it must be written as an unsigned integer.
    EXPECT_EQ(to_compact(to_json(ModelStatus{"m", true, 18446744073709551615ull})),
              R"({"model":"m","downloaded":true,"sizeBytes":18446744073709551615})");
    EXPECT_EQ(to_compact(to_json(IndicEngineState{"ready", "ok"})), R"({"status":"ready","message":"ok"})");
}

TEST(RecordsWrite, FloatBarsUseTheirShortestForm) {
    // Each bar gets the fewest digits that give the same float back, so 0.123456789f becomes
    // 0.12345679. Widened to double first, 0.6f would come out as 0.6000000238418579. Whole
    // numbers keep their ".0".
    EXPECT_EQ(to_compact(to_json(AmplitudeData{{0.6f, 0.0f, 1.0f, 0.123456789f, 0.0005f, 1e-7f}})),
              R"({"bars":[0.6,0.0,1.0,0.12345679,0.0005,1e-7]})");
    EXPECT_EQ(to_pretty(to_json(AmplitudeData{})), "{\n  \"bars\": []\n}");
}

}  // namespace
}  // namespace app_lib::state

namespace app_lib::state {
namespace {

TEST(RecordsRead, WrittenRecordsReadBack) {
    const Settings fresh = Settings::defaults();
    EXPECT_EQ(from_json_text<Settings>(json::to_pretty(to_json(fresh))), fresh);
    EXPECT_EQ(from_json_value<Settings>(to_json(fresh)), fresh);
    AuthState auth = AuthState::locked("dev");
    // One optional is set and the others stay empty, so a value and nulls are read back in the
    // same record.
    auth.email = "a@b";
    EXPECT_EQ(from_json_text<AuthState>(json::to_compact(to_json(auth))), auth);
    EXPECT_EQ(from_json_value<AuthState>(to_json(auth)), auth);
    // The first text holds a two-byte UTF-8 letter, a quote, a backslash and a line break, which
    // escaping and reading must bring back unchanged.
    const std::vector<TranscriptionEntry> history{{"a\u00e9\"\\\n", "t", 1, 2, 3, true}, {"b", "u", 0, 0, 0, false}};
    EXPECT_EQ(from_json_text<std::vector<TranscriptionEntry>>(json::to_pretty(to_json(history))), history);
    EXPECT_EQ(from_json_value<std::vector<TranscriptionEntry>>(to_json(history)), history);
}

}  // namespace
}  // namespace app_lib::state
