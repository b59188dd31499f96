// HTTP client (libcurl): whole requests and streamed downloads, with time-outs, no redirects.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace app_lib::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The most of an answer's body that send() keeps; a longer one is refused.
inline constexpr std::size_t max_answer_bytes = 8 * 1024 * 1024;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
    std::size_t max_body_bytes = max_answer_bytes;
    // When set, receives the status of the response (0 when none arrived), also when its body then
    // fails to arrive.
    long* final_status = nullptr;
};

struct Response {
    long status = 0;
    std::string body;
};

// A transport failure (no connection, time-out) is an error; any HTTP status is a response. A body
// longer than `max_body_bytes` stops the transfer there: "the answer is longer than N bytes".
Result<Response> send(const Request& request);

struct StreamRequest {
    std::string url;
    std::chrono::milliseconds connect_timeout{15'000};
    // The transfer fails when no byte arrives for this long.
    std::chrono::milliseconds stall_timeout{60'000};
    // Called with each chunk of a 2xx body; returning false aborts the transfer.
    std::function<bool(std::string_view chunk)> on_data;
    // Called after each chunk: bytes so far and the announced length, when known.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
    // Redirects are not followed unless this is above 0; then only to https addresses.
    int max_redirects = 0;
    // When set, receives the status of the last response (0 when none arrived).
    long* final_status = nullptr;
};

// The standard text of an HTTP status, e.g. "404 Not Found"; the number alone when unknown.
std::string status_text(long status);
// The same with " <unknown status code>" after a number that has no standard text.
std::string status_description(long status);

// Streams the body of a GET. A non-2xx status is an error naming it; the body is not delivered.
Status stream(const StreamRequest& request);

}  // namespace app_lib::http
