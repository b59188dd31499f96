// The codes a command answers with where the front end tells one failure from another. It matches
// them by text, so each is written once: here, or where a lower layer sends it (account/auth.h).
#pragma once

#include <array>
#include <string_view>

#include "account/auth.h"

namespace app_lib::commands::answers {

// Signing in.
inline constexpr char auth_required[] = "auth_required";
inline constexpr char session_expired[] = "session_expired";
inline constexpr char already_authenticated[] = "already_authenticated";
inline constexpr char auth_in_progress[] = "auth_in_progress";
inline constexpr char auth_not_started[] = "auth_not_started";
inline constexpr char auth_cancelled[] = "auth_cancelled";
inline constexpr char auth_state_mismatch[] = "auth_state_mismatch";
inline constexpr char auth_timeout[] = "auth_timeout";
// The account service's address cannot be asked (account::auth::check_base_url() sends them).
inline constexpr auto& invalid_auth_base_url = account::auth::invalid_auth_base_url;
inline constexpr auto& auth_service_unavailable = account::auth::auth_service_unavailable;

// Dictation. The Gujarati runtime's not-ready word is its own (indic::not_ready_word).
inline constexpr char model_not_loaded[] = "model_not_loaded";
inline constexpr char mic_not_found[] = "mic_not_found";
inline constexpr char mic_permission[] = "mic_permission";
inline constexpr char mic_disconnected[] = "mic_disconnected";
inline constexpr char transcription_failed[] = "transcription_failed";
inline constexpr char accessibility_denied[] = "accessibility_denied";
inline constexpr char injection_failed[] = "injection_failed";
// The desktop lets no paste reach the focused window (GNOME before 45 and its native windows).
inline constexpr char paste_unsupported[] = "paste_unsupported";

// Every code above, for the page's contract (tests/commands/page_contract_test.cpp).
inline constexpr std::array<std::string_view, 18> all{
    auth_required,        session_expired,     already_authenticated, auth_in_progress,      auth_not_started,
    auth_cancelled,       auth_state_mismatch, auth_timeout,          invalid_auth_base_url, auth_service_unavailable,
    model_not_loaded,     mic_not_found,       mic_permission,        mic_disconnected,      transcription_failed,
    accessibility_denied, injection_failed,    paste_unsupported,
};

}  // namespace app_lib::commands::answers
