// The answers the loopback responder gives the browser at the end of a sign-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/records.h"

namespace app_lib::auth {

// What the responder does with one request: the bytes to answer, and whether the sign-in
// got its callback (or ended without one) so that listening stops.
struct CallbackAnswer {
    std::string response;
    bool finished = false;
    std::optional<state::BrowserAuthCallback> callback;
};

// Only "GET /callback" is the callback: with both `code` and `state` in its query it gets the
// "connected" page, without them a page saying the sign-in did not complete (and the sign-in
// ends). Any other request gets 404 and listening goes on.
CallbackAnswer answer_callback_request(std::string_view request);

// The complete "connected" answer: status line, headers and page.
std::string connected_response();

}  // namespace app_lib::auth
