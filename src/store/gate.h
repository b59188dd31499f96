// The account gate of the feature commands.
#pragma once

#include <chrono>
#include <optional>

#include "store/records.h"

namespace app_lib::store::state {

// True when `expiresAt` parses as RFC 3339 (any offset) and is not later than `now`; an absent
// or unparsable value never expires.
bool auth_state_is_expired(const AuthState& auth,
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Why the gate shuts: nobody is signed in, or the session has expired.
enum class GateRefusal { SignedOut, Expired };

// SignedOut unless signed in, Expired when the session has expired, else no value.
std::optional<GateRefusal> gate_refusal(const AuthState& auth,
                                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace app_lib::store::state
