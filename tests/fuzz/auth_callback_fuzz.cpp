// The sign-in callback's responder on any request bytes: it never crashes, answers every head, and
// hands on a callback only when it ends the sign-in and brings the sign-in's state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/callback_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const app_lib::account::auth::CallbackExpectation expected{52345, "s"};
    const auto answer = app_lib::account::auth::answer_callback_request(request, expected);
    if (!answer) {
        if (size >= app_lib::account::auth::callback_request_bytes) std::abort();
        return 0;
    }
    if (answer->response.empty() || (answer->callback && (!answer->finished || answer->callback->state != "s"))) {
        std::abort();
    }
    return 0;
}
