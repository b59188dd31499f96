// The poll loop of a server on a loopback listener: one thread serves every connection, one
// request per connection, within fixed limits, so slow or oversized requests cannot hold up the
// others or grow the memory: the bytes read from a connection, the time from connecting to the
// answer, and the connections open at once (a new one beyond the limit closes the longest idle one
// that has sent nothing; with none, the listener rests). Out of descriptors, the longest idle
// connection makes room, or the listener rests until a connection closes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace app_lib::loopback {

// The answer to a connection's request; the connection closes once it is sent.
struct Reply {
    std::string bytes;
    bool last = false;  // serving ends once it is sent; the other connections are not served again
};

// What the bytes a connection has sent so far make: no value while the request is not whole.
using Handler = std::function<std::optional<Reply>(std::string_view received)>;

struct ServerLimits {
    // Read from one connection at most: one the handler leaves unanswered by then is closed.
    std::size_t request_bytes = 8 * 1024;
    // From connecting to the answer sent; none: no limit.
    std::optional<std::chrono::milliseconds> request_time;
    // Sent, as far as it goes at once, to a connection whose time ends before its answer.
    std::string late_reply;
    std::size_t connections = 64;
    // A new connection's time to send its first bytes before it counts as idle.
    std::chrono::milliseconds idle_grace{20};
    // Where the loop logs running out of descriptors.
    std::string_view log_target = "app_lib::loopback";
};

class Server {
public:
    // Serves `listener`: bound, listening and non-blocking. The error is the system's reason when
    // it gives no descriptor to stop the loop with.
    static Result<Server> create(UniqueFd listener, ServerLimits limits, Handler handler);
    Server(Server&&) noexcept;
    Server& operator=(Server&&) noexcept;
    ~Server();

    // Serves on the calling thread until stop(), an event on `stop_fd` (unless -1) or a last reply
    // sent; then closes the listener and every connection. The error is the system's reason when
    // polling fails.
    Status run(int stop_fd = -1);
    // Makes run() return; from any thread.
    void stop() const;

    struct Loop;

private:
    explicit Server(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> loop_;
};

}  // namespace app_lib::loopback
