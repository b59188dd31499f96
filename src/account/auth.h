// Client of the account service: its address, the browser sign-in page, and the exchange,
// refresh and sign-out requests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http.h"
#include "base/result.h"
#include "store/records.h"

namespace app_lib::account::auth {

// A session granted by the account service.
struct AuthApiResponse {
    std::string access_token;
    std::string refresh_token;
    store::state::AuthState auth_state;
};

// Strict reading of the service's answer; errors name "struct AuthApiResponse".
Result<AuthApiResponse> parse_auth_api_response(std::string_view body);

// BRANSEL_AUTH_BASE_URL trimmed and without trailing "/"; none when it is unset, empty or not UTF-8.
std::optional<std::string> configured_base_url();
// The address of the account service that the program serves itself, set at start-up when no
// other is configured; the built-in default below. Empty until set.
void set_embedded_base_url(std::string url);
// Why the program's own account service could not start, for check_base_url() to say.
void set_embedded_failure(std::string reason);
// configured_base_url(), else the embedded service's address. Read afresh at every call.
std::string backend_base_url();
// The codes that start check_base_url()'s errors; the page tells them apart (commands/answers.h).
inline constexpr char invalid_auth_base_url[] = "invalid_auth_base_url";
inline constexpr char auth_service_unavailable[] = "auth_service_unavailable";
// Whether backend_base_url() can be asked: the error starts invalid_auth_base_url for a
// BRANSEL_AUTH_BASE_URL that is no http or https address, auth_service_unavailable when none is
// configured and the embedded service is not running (followed by ": " and why, when its start failed).
Status check_base_url();

// The authority of an address without user information ("host" or "host:port"): what lies
// between "scheme://" (when there is one) and the first "/", "?" or "#", after the last "@".
std::string_view address_host(std::string_view address);

// The account service the sign-in goes to, as the sign-in screen names it: the program's own or
// the configured one, with the host of its address (empty while the program's own is not running).
struct ServiceInUse {
    bool embedded = false;
    std::string host;
};
ServiceInUse service_in_use();

// base + "/desktop-auth/start?" + callback, state, deviceId and appVersion, form-encoded.
std::string build_browser_auth_url(std::string_view callback_url, std::string_view state, std::string_view device_id,
                                   std::string_view app_version);

// A request that did not succeed: the status of the answer as its code (0 when none came), and
// its error text.
using ServiceFailure = Failure<long>;

// Whether it is the service's own refusal of the request (400, 401, 403, 404 and the other 4xx
// answers). No answer, a 5xx, 408 (the request took too long), 429 (too many requests) or any
// other answer says nothing about the session and may pass later.
bool refused(const ServiceFailure& failure);

// Each request goes to backend_base_url(); only status 200 succeeds. Bounded in time. An address
// that check_base_url() refuses fails unsent, with its error after the operation's prefix.
Result<AuthApiResponse> exchange_code(std::string_view code, std::string_view device_id, std::string_view app_version);
tl::expected<AuthApiResponse, ServiceFailure> refresh_session(std::string_view refresh_token,
                                                              std::string_view device_id);
Status logout_session(std::string_view refresh_token);

// The error text of a non-200 answer: its `error` string, "HTTP <status>" for an empty body,
// otherwise the body as received.
std::string parse_error(const http::Response& response);

// The start-up repair of the loaded account summary: a sign-in left "authenticating" by an
// earlier run, or "authenticated" while `has_tokens` says the tokens are gone, becomes the
// signed-out state for the same device id and is saved (a failed save is ignored). No event.
// An empty `has_tokens` counts as no tokens.
store::state::AuthState repair_stale_auth_state(store::state::AuthState loaded,
                                                const std::function<bool()>& has_tokens);

}  // namespace app_lib::account::auth

namespace app_lib::json {

template <>
struct RecordOf<account::auth::ServiceInUse> {
    static const Record<account::auth::ServiceInUse>& table();
};

}  // namespace app_lib::json
