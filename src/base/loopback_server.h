// The poll loop of a server on a loopback listener: one thread serves every connection, one
// request per connection, within fixed limits, so that slow or oversized requests cannot hold up
// complete ones or grow the memory: the bytes read from a connection, the time from connecting to
// the answer, the time from its first bytes to the end of its head, and the connections open at
// once. A request is answered as soon as it is whole. At the limit, or out of descriptors, a new
// connection takes the place of the one that has gone longest without sending (since it connected
// or since its latest bytes), so one trickling its request gives way to one that sends it whole;
// when every connection has sent within its grace or is being answered, the listener rests until
// a grace ends or a connection closes. An answer that takes time (a disk write, say) is made on a
// worker thread of the server, so the loop goes on serving the other connections meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "base/unique_fd.h"

namespace app_lib::loopback {

// The answer to a connection's request; the connection closes once it is sent.
struct Reply {
    std::string bytes;
    bool last = false;  // serving ends once it is sent; the other connections are not served again
};

// An answer made away from the loop's thread, on one of the server's workers; what it throws
// closes the connection unanswered.
using Deferred = std::function<Reply()>;
using Answer = std::variant<Reply, Deferred>;

// What the bytes a connection has sent so far make: no value while the request is not whole.
// It runs on the loop's thread, so it only reads the request; work that may wait is deferred.
using Handler = std::function<std::optional<Answer>(std::string_view received)>;

struct ServerLimits {
    // Read from one connection at most: one the handler leaves unanswered by then is closed.
    std::size_t request_bytes = 8 * 1024;
    // From connecting to the answer sent; none: no limit.
    std::optional<std::chrono::milliseconds> request_time;
    // From a connection's first bytes to the end of its head, the first empty line as in HTTP/1.x;
    // none: only `request_time`.
    std::optional<std::chrono::milliseconds> head_time;
    // Sent, as far as it goes at once, to a connection whose time ends before its answer.
    std::string late_reply;
    std::size_t connections = 1024;
    // A connection's time, after connecting or after its latest bytes, before it may give way.
    std::chrono::milliseconds idle_grace{20};
    // Threads that make deferred answers, in the order their requests came; none: the handler
    // defers nothing.
    std::size_t workers = 0;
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
    // sent; then closes the listener and every connection. The workers run meanwhile and have
    // ended, their answers in the making finished, when it returns. The error is the system's
    // reason when polling fails or no worker can be started.
    Status run(int stop_fd = -1);
    // Makes run() return; from any thread.
    void stop() const;

    struct Loop;

private:
    explicit Server(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> loop_;
};

}  // namespace app_lib::loopback
