#include "account/auth_callback.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "account/callback_response.h"
#include "base/errno_text.h"
#include "base/loopback.h"
#include "base/loopback_server.h"

namespace app_lib::account::auth {

Result<LoopbackListener> LoopbackListener::bind() {
    auto socket = loopback::bind_socket({.non_blocking = true});
    if (!socket) return fail(socket.error());
    if (::listen(socket->get(), SOMAXCONN) != 0) return fail(system_reason(errno));
    return LoopbackListener(std::move(*socket));
}

Result<std::uint16_t> LoopbackListener::port() const { return loopback::local_port(fd_.get()); }

namespace {

constexpr std::string_view kAuthLog = "app_lib::auth";

// The browser sends its request whole, at once. Browsers open spare connections that send
// nothing, which wait as long as the sign-in does; at the limit the most stalled makes room.
loopback::ServerLimits callback_limits() {
    loopback::ServerLimits limits;
    limits.request_bytes = callback_request_bytes;
    limits.head_time = std::chrono::seconds(2);
    limits.connections = 256;
    limits.idle_grace = std::chrono::milliseconds(0);
    limits.log_target = kAuthLog;
    return limits;
}

// Answers a connection's request once its head is in, handing the callback to `sender`; the
// sign-in's return ends serving once its answer is sent.
loopback::Handler answer_with(CallbackExpectation expected, std::shared_ptr<CallbackSender> sender) {
    return [expected = std::move(expected),
            sender = std::move(sender)](std::string_view request) -> std::optional<loopback::Reply> {
        std::optional<CallbackAnswer> answer = answer_callback_request(request, expected);
        if (!answer) return std::nullopt;
        if (answer->callback) sender->send(std::move(*answer->callback));
        return loopback::Reply{std::move(answer->response), answer->finished};
    };
}

}  // namespace

Status spawn_browser_callback_listener(LoopbackListener listener, std::string expected_state, CallbackSender sender) {
    auto port = listener.port();
    if (!port) return fail("Failed to spawn auth callback listener: " + port.error());
    const int receiver_gone = sender.receiver_gone_fd();
    auto server = loopback::Server::create(
        std::move(listener.fd_), callback_limits(),
        answer_with({*port, std::move(expected_state)}, std::make_shared<CallbackSender>(std::move(sender))));
    if (!server) return fail("Failed to spawn auth callback listener: " + server.error());
    try {
        std::thread thread([server = std::move(*server), receiver_gone]() mutable {
            // The system keeps 15 characters of a thread name.
            pthread_setname_np(pthread_self(), std::string("browser-auth-callback").substr(0, 15).c_str());
            try {
                // Serving ends with the sign-in, or when the receiver goes; a failed poll ends it too.
                (void)server.run(receiver_gone);
            } catch (...) {
                // Ending the thread drops the sender, so the sign-in sees the channel closed.
            }
        });
        thread.detach();
    } catch (const std::system_error& e) {
        return fail(fmt::format("Failed to spawn auth callback listener: {}", e.code().message()));
    }
    return {};
}
}  // namespace app_lib::account::auth
