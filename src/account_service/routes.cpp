/*
 * Maps a parsed request to one Service call, or answers it with a plain-text error. The sign-in
 * page takes its input from the query, the three API operations from the body. For the API paths
 * the checks run in the order path, method, content type, and the first that fails decides the
 * status.
 */
#include "account_service/routes.h"

#include <optional>

#include <fmt/format.h>

#include "base/form.h"
#include "base/unicode.h"

namespace app_lib::account_service {
namespace {

Answer text(int status, std::string body) { return {status, "text/plain; charset=utf-8", std::move(body), ""}; }

// The sign-in page's parameters, each given at most once.
StartQuery start_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // A later pair would overwrite an earlier one, so route rejects repeated names before calling
    // this. Unknown names are ignored, and an absent parameter stays without a value, distinct
    // from an empty one.
    StartQuery out;
    for (const auto& [name, value] : pairs) {
        std::optional<std::string>* slot = name == "callback"     ? &out.callback
                                           : name == "state"      ? &out.state
                                           : name == "deviceId"   ? &out.device_id
                                           : name == "appVersion" ? &out.app_version
                                                                  : nullptr;
        if (slot) *slot = value;
    }
    return out;
}

// A Content-Type of application/json, with or without parameters.
bool is_json(std::string_view content_type) {
    // Without a semicolon, find returns npos and substr keeps the whole value. "Application/JSON;
    // charset=utf-8" is cut to "Application/JSON", which matches because case is ignored.
    return unicode::equal_ignoring_ascii_case(unicode::trim(content_type.substr(0, content_type.find(';'))),
                                              "application/json");
}

}  // namespace

Answer route(Service& service, const Request& request) {
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (request.path == "/desktop-auth/start") {
        if (!get) return text(405, "Use GET.\n");
        auto pairs = form::parse(request.query);
        if (const auto name = form::repeated_name(pairs, {"callback", "state", "deviceId", "appVersion"})) {
            return text(400, fmt::format("The sign-in request gives {} more than once.\n", *name));
        }
        return service.start(start_query(pairs));
    }
    // The path picks the member function before the method is looked at, so a GET of
    // /api/desktop/refresh gets 405 and a POST to an unknown path 404.
    Answer (Service::*operation)(std::string_view) = request.path == "/api/desktop/exchange"  ? &Service::exchange
                                                     : request.path == "/api/desktop/refresh" ? &Service::refresh
                                                     : request.path == "/api/desktop/logout"  ? &Service::logout
                                                                                              : nullptr;
    if (!operation) return text(404, "Not found.\n");
    if (!post) return text(405, "Use POST.\n");
    if (!is_json(request.content_type)) return text(415, "Send the body as application/json.\n");
    // The body is passed on as received; this layer checks only its declared type.
    return (service.*operation)(request.body);
}

}  // namespace app_lib::account_service
