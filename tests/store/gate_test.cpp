/*
 * Checks when the gate refuses a user: the status is looked at first and the expiry only for an
 * authenticated one. The table passes a fixed `now`, so its edge cases don't depend on the day
 * they run; the last test leaves the time to the real clock.
 */
#include "store/gate.h"

#include <gtest/gtest.h>

namespace app_lib::store::state {
namespace {

namespace chr = std::chrono;

// 12:00:00.250 UTC on 15 June 2026; the quarter second lets the rows test fractions.
const chr::system_clock::time_point now =
    chr::sys_days{chr::year{2026} / 6 / 15} + chr::hours{12} + chr::milliseconds{250};

AuthState auth(AuthStatus status, std::optional<std::string> expires_at) {
    AuthState a;
    a.status = status;
    a.device_id = std::string("d");
    a.entitlement_status = std::string("active");
    a.expires_at = std::move(expires_at);
    return a;
}

TEST(GateTest, AnswersByStatusThenExpiry) {
    struct Case {
        AuthStatus status;
        std::optional<std::string> expires_at;
        std::optional<GateRefusal> refusal;
    };
    // An empty optional: the gate refuses nothing.
    const std::optional<GateRefusal> open;
    const auto signed_out = GateRefusal::SignedOut;
    const auto expired = GateRefusal::Expired;
    // An expiry that is missing or can't be read as a time doesn't close the gate. Offsets count:
    // 11:00:00-01:00 is 12:00:00 UTC, 250 ms before `now`. The last row is one nanosecond after
    // `now`, so cutting the fraction to milliseconds would wrongly make it expired.
    const Case cases[] = {
        {AuthStatus::Authenticating, "2099-01-01T00:00:00Z", signed_out},
        {AuthStatus::Locked, "2000-01-01T00:00:00Z", signed_out},
        {AuthStatus::Locked, std::nullopt, signed_out},
        {AuthStatus::Authenticated, std::nullopt, open},
        {AuthStatus::Authenticated, "tomorrow", open},
        {AuthStatus::Authenticated, "", open},
        {AuthStatus::Authenticated, "2099-01-01T00:00:00+00:00", open},
        {AuthStatus::Authenticated, "2026-06-15T12:00:00Z", expired},
        {AuthStatus::Authenticated, "2026-06-15T11:00:00-01:00", expired},
        // The same instant as `now`, written with +05:30: expired.
        {AuthStatus::Authenticated, "2026-06-15T17:30:00.250+05:30", expired},
        {AuthStatus::Authenticated, "2026-06-15T17:30:00.251+05:30", open},
        {AuthStatus::Authenticated, "2026-06-15T12:00:00.250000001+00:00", open},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gate_refusal(auth(c.status, c.expires_at), now), c.refusal)
            << state::to_string(c.status) << " " << c.expires_at.value_or("null");
    }
}

TEST(GateTest, EntitlementPlaysNoPart) {
    auto a = auth(AuthStatus::Authenticated, std::nullopt);
    // auth() fills in "active", so this is the one place where the gate sees another value.
    a.entitlement_status = "inactive";
    EXPECT_EQ(gate_refusal(a, now), std::nullopt);
}

TEST(GateTest, UsesTheCurrentClockByDefault) {
    EXPECT_EQ(gate_refusal(auth(AuthStatus::Authenticated, "2000-01-01T00:00:00Z")), GateRefusal::Expired);
    // Year 9999 lies beyond what 64-bit nanoseconds since 1970 can hold (they end in 2262), so the
    // comparison must not overflow into the past.
    EXPECT_EQ(gate_refusal(auth(AuthStatus::Authenticated, "9999-01-01T00:00:00Z")), std::nullopt);
}

}  // namespace
}  // namespace app_lib::store::state
