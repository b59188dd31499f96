/*
 * Decides whether the account state lets a feature command run; sign-in is checked before expiry,
 * so a signed-out state with a past expiry gives SignedOut, not Expired.
 */
#include "store/gate.h"

#include "base/rfc3339.h"

namespace app_lib::store::state {

bool auth_state_is_expired(const AuthState& auth, std::chrono::system_clock::time_point now) {
    if (!auth.expires_at) return false;
    const auto expires = rfc3339::parse(*auth.expires_at);
    return expires && *expires <= rfc3339::Instant::from(now);
}

std::optional<GateRefusal> gate_refusal(const AuthState& auth, std::chrono::system_clock::time_point now) {
    if (auth.status != AuthStatus::Authenticated) return GateRefusal::SignedOut;
    if (auth_state_is_expired(auth, now)) return GateRefusal::Expired;
    return std::nullopt;
}

}  // namespace app_lib::store::state
