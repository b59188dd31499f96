// The sign-in callback's responder on any request bytes: it never crashes, always answers, and
// hands on a callback only when it ends the sign-in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/callback_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const auto answer = app_lib::auth::answer_callback_request(request);
    if (answer.response.empty() || (answer.callback && !answer.finished)) std::abort();
    return 0;
}
