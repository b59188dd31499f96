// The answers the loopback responder gives the browser at the end of a sign-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/records.h"

namespace app_lib::account::auth {

// What the responder does with one request: the bytes to answer, and whether the sign-in
// got its callback (or ended without one) so that listening stops.
struct CallbackAnswer {
    std::string response;
    bool finished = false;
    std::optional<store::state::BrowserAuthCallback> callback;
};

// The most of a request the responder reads: a head not ended by then is refused.
inline constexpr std::size_t callback_request_bytes = 8192;

// Whose return the responder waits for: the listener's port and the sign-in's state.
struct CallbackExpectation {
    std::uint16_t port = 0;
    std::string state;
};

// No value while the request's head has not ended (an empty line). Only "GET /callback" with the
// Host 127.0.0.1:PORT or localhost:PORT and the sign-in's `state` in its query is the sign-in's
// return: with a `code` too it gets the "connected" page and the callback, without one a page
// saying the sign-in did not complete; either ends the sign-in. Anything else is refused (421 for
// another Host, 404 for another request, 400 for another state) and listening goes on.
std::optional<CallbackAnswer> answer_callback_request(std::string_view request, const CallbackExpectation& expected);

// The complete "connected" answer: status line, headers and page.
std::string connected_response();

}  // namespace app_lib::account::auth
