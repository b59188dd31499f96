/*
 * Picks the address of the account service and sends it the sign-in requests. An address in the
 * environment wins over the embedded one, which start-up stores here, with the reason of a failed
 * start, behind one mutex. Each request goes through post(), which checks the address first and
 * turns anything but a 200 answer into a ServiceFailure; exchange and refresh then decode the body
 * into a session, while sign-out ignores it. Apart from the requests, a stored account summary
 * that no longer holds is reset at start-up.
 */
#include "account/auth.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/form.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/unicode.h"
#include "store/settings.h"

namespace app_lib::json {

template <>
struct Decoder<account::auth::AuthApiResponse> {
    // The record is built on the first decode and shared by later ones; the language makes that
    // first construction thread-safe.
    static Decoded<void> decode(Source& source, account::auth::AuthApiResponse& out) {
        static const Record<account::auth::AuthApiResponse> record(
            "AuthApiResponse", {required("accessToken", &account::auth::AuthApiResponse::access_token),
                                required("refreshToken", &account::auth::AuthApiResponse::refresh_token),
                                required("authState", &account::auth::AuthApiResponse::auth_state)});
        return record.decode(source, out);
    }
};

}  // namespace app_lib::json

namespace app_lib::account::auth {

Result<AuthApiResponse> parse_auth_api_response(std::string_view body) {
    return json::read_text<AuthApiResponse>(body);
}

namespace {

// Guards both strings, which a setter may replace while another thread reads them. Readers take
// their copy under the lock and never hand out a reference.
Mutex embedded_mutex;
std::string embedded_base_url GUARDED_BY(embedded_mutex);
std::string embedded_failure GUARDED_BY(embedded_mutex);

}  // namespace

std::optional<std::string> configured_base_url() {
    const char* raw = std::getenv("BRANSEL_AUTH_BASE_URL");
    // A value that is not UTF-8 counts as unset, so the embedded address is used instead of an
    // error being raised.
    if (!raw || !json::is_valid_utf8(raw)) return std::nullopt;
    // The view points into the environment's own storage until the copy at the end. Trailing
    // slashes go because the paths added later start with "/"; a value of "//" ends up empty and
    // counts as unset.
    std::string_view value = unicode::trim(raw);
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

void set_embedded_base_url(std::string url) {
    const MutexLock lock(embedded_mutex);
    embedded_base_url = std::move(url);
}

void set_embedded_failure(std::string reason) {
    const MutexLock lock(embedded_mutex);
    embedded_failure = std::move(reason);
}

std::string backend_base_url() {
    // The environment is read before the lock is taken, and the embedded address is copied out
    // before the lock is released.
    if (auto configured = configured_base_url()) return std::move(*configured);
    const MutexLock lock(embedded_mutex);
    return embedded_base_url;
}

Status check_base_url() {
    const auto configured = configured_base_url();
    if (!configured) {
        // backend_base_url() takes embedded_mutex itself, so the lock for the reason is taken only
        // after that call has returned.
        if (backend_base_url().empty()) {
            const MutexLock lock(embedded_mutex);
            const std::string why = embedded_failure.empty() ? "" : ": " + embedded_failure;
            return fail(
                fmt::format("{}: the program's own account service is not running{}", auth_service_unavailable, why));
        }
        return {};
    }
    // Only the check uses lower case, since a scheme may be written in capitals; the error quotes
    // the value as configured.
    const std::string lower = unicode::ascii_lower(*configured);
    const std::string_view address = lower;
    // The length of the scheme prefix, which is also the index where the host starts: 8 for https,
    // 7 for http, 0 for neither.
    const std::size_t scheme = address.starts_with("https://") ? 8 : address.starts_with("http://") ? 7 : 0;
    // Trimming has removed only the outer spaces, so this finds spaces and control characters
    // inside. Taking unsigned char keeps bytes from 0x80 up from turning negative and failing the
    // test.
    const bool plain = std::none_of(address.begin(), address.end(), [](unsigned char c) { return c <= ' '; });
    // The size test must precede the indexing: an address that is only its 7-character http prefix
    // has nothing at index 7. A "/" there means the host is empty.
    if (scheme == 0 || address.size() == scheme || address[scheme] == '/' || !plain) {
        return fail(fmt::format("{}: BRANSEL_AUTH_BASE_URL is not an http or https address: \"{}\"",
                                invalid_auth_base_url, *configured));
    }
    return {};
}

// The path is cut off before the "@" is looked for, so an "@" in the path is not mistaken for user
// information: "a@host:81/p@q" gives "host:81". The result points into the argument, which must
// outlive it.
std::string_view address_host(std::string_view address) {
    if (const auto scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
    address = address.substr(0, address.find_first_of("/?#"));
    if (const auto at = address.rfind('@'); at != std::string_view::npos) address.remove_prefix(at + 1);
    return address;
}

ServiceInUse service_in_use() {
    const bool embedded = !configured_base_url();
    // The temporary address lives until the end of this statement, long enough for the host to be
    // copied out of it.
    return {embedded, std::string(address_host(backend_base_url()))};
}

// Does not check the address: with no service configured or running, the result is just the path
// and query, so check_base_url() has to come first.
std::string build_browser_auth_url(std::string_view callback_url, std::string_view state, std::string_view device_id,
                                   std::string_view app_version) {
    return backend_base_url() + "/desktop-auth/start?" +
           form::serialize({{"callback", std::string(callback_url)},
                            {"state", std::string(state)},
                            {"deviceId", std::string(device_id)},
                            {"appVersion", std::string(app_version)}});
}

// Text that is not JSON becomes null and falls through to the raw body, as does an object whose
// error is not a string. A 502 with a blank body gives "HTTP 502".
std::string parse_error(const http::Response& response) {
    if (unicode::trim(response.body).empty()) return fmt::format("HTTP {}", response.status);
    const json::Json parsed = json::parse_foreign(response.body).value_or(nullptr);
    if (parsed.is_object()) {
        auto it = parsed.find("error");
        if (it != parsed.end() && it->is_string()) return it->get<std::string>();
    }
    return response.body;
}

namespace {

struct Operation {
    std::string_view path;
    std::string_view send_failure;
    std::string_view decode_failure;
};

constexpr Operation exchange_op{"/api/desktop/exchange",
                                "Failed to reach auth service: ", "Failed to decode auth response: "};
constexpr Operation refresh_op{"/api/desktop/refresh",
                               "Failed to refresh desktop session: ", "Failed to decode desktop refresh response: "};
// The decode text is empty because logout_session() never decodes the answer.
constexpr Operation logout_op{"/api/desktop/logout", "Failed to reach logout endpoint: ", ""};

// A POST of `body` on a new client; a 200 answer gives its body, anything else the error text.
tl::expected<std::string, ServiceFailure> post(const Operation& op, const json::Json& body) {
    // Code 0 marks a request that got no answer, so refused() does not take an unusable address
    // for the service's decision.
    if (Status usable = check_base_url(); !usable) {
        return tl::unexpected(ServiceFailure{0, std::string(op.send_failure) + usable.error()});
    }
    http::Request request;
    request.method = "POST";
    request.url = backend_base_url() + std::string(op.path);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json::to_compact(body);
    auto response = http::send(request);
    if (!response) return tl::unexpected(ServiceFailure{0, std::string(op.send_failure) + response.error()});
    if (response->status != 200) return tl::unexpected(ServiceFailure{response->status, parse_error(*response)});
    return std::move(response->body);
}

tl::expected<AuthApiResponse, ServiceFailure> post_for_session(const Operation& op, const json::Json& body) {
    auto answer = post(op, body);
    if (!answer) return tl::unexpected(answer.error());
    auto decoded = parse_auth_api_response(*answer);
    // The code stays 200, outside the range of refused(), so an unreadable success is not mistaken
    // for a rejected session.
    if (!decoded) return tl::unexpected(ServiceFailure{200, std::string(op.decode_failure) + decoded.error()});
    return std::move(*decoded);
}

}  // namespace

bool refused(const ServiceFailure& failure) {
    const long status = failure.code;
    return status >= 400 && status < 500 && status != 408 && status != 429;
}

Result<AuthApiResponse> exchange_code(std::string_view code, std::string_view device_id, std::string_view app_version) {
    json::Json body = json::Json::object();
    body["code"] = code;
    body["deviceId"] = device_id;
    body["appVersion"] = app_version;
    // Only the text is passed on here; refresh_session() keeps the code, so its caller can apply
    // refused().
    return post_for_session(exchange_op, body).map_error([](ServiceFailure f) { return std::move(f.text); });
}

tl::expected<AuthApiResponse, ServiceFailure> refresh_session(std::string_view refresh_token,
                                                              std::string_view device_id) {
    json::Json body = json::Json::object();
    body["refreshToken"] = refresh_token;
    body["deviceId"] = device_id;
    return post_for_session(refresh_op, body);
}

Status logout_session(std::string_view refresh_token) {
    json::Json body = json::Json::object();
    body["refreshToken"] = refresh_token;
    auto answer = post(logout_op, body);
    if (!answer) return fail(answer.error().text);
    return {};
}

store::state::AuthState repair_stale_auth_state(store::state::AuthState loaded,
                                                const std::function<bool()>& has_tokens) {
    using store::state::AuthStatus;
    bool repaired = false;
    if (loaded.status == AuthStatus::Authenticating) {
        // Nothing is left waiting for that browser after a restart, so the sign-in could not
        // complete.
        log::info(log::kAppLog, "Discarding stale browser auth session from previous app run");
        loaded = store::state::AuthState::locked(loaded.device_id);
        repaired = true;
    }
    // The tokens are looked up only for an authenticated summary. Testing has_tokens first matters
    // because calling an empty std::function throws.
    if (loaded.status == AuthStatus::Authenticated && !(has_tokens && has_tokens())) {
        log::warn(log::kAppLog, "Auth summary exists but secure tokens are missing; relocking desktop app");
        loaded = store::state::AuthState::locked(loaded.device_id);
        repaired = true;
    }
    // An unchanged summary is not written back.
    if (repaired) (void)store::settings::save_auth_state(loaded);
    return loaded;
}

}  // namespace app_lib::account::auth

namespace app_lib::json {

const Record<account::auth::ServiceInUse>& RecordOf<account::auth::ServiceInUse>::table() {
    using account::auth::ServiceInUse;
    static const Record<ServiceInUse> record{
        "AccountService", {written("embedded", &ServiceInUse::embedded), written("host", &ServiceInUse::host)}};
    return record;
}

}  // namespace app_lib::json
