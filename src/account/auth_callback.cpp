#include "account/auth_callback.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "account/callback_response.h"
#include "base/errno_text.h"
#include "base/loopback.h"

namespace app_lib::auth {

Result<LoopbackListener> LoopbackListener::bind() {
    auto socket = loopback::bind_socket();
    if (!socket) return fail(socket.error());
    if (::listen(socket->get(), 16) != 0) return fail(system_reason(errno));
    return LoopbackListener(std::move(*socket));
}

Result<std::uint16_t> LoopbackListener::port() const { return loopback::local_port(fd_.get()); }

namespace {

constexpr std::size_t read_buffer_bytes = 8192;
constexpr std::size_t max_open_connections = 16;

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Accepts connections and answers each request, one read per connection, until one ends the
// sign-in or the receiver goes. Idle connections (browsers open spare ones) wait beside it.
void serve(const LoopbackListener& listener, CallbackSender& sender) {
    std::deque<UniqueFd> connections;
    for (;;) {
        std::vector<pollfd> fds{{sender.receiver_gone_fd(), POLLIN, 0}, {listener.fd(), POLLIN, 0}};
        for (const UniqueFd& connection : connections) fds.push_back({connection.get(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;
        if (fds[1].revents & (POLLERR | POLLNVAL)) break;
        bool finished = false;
        for (std::size_t i = 2; i < fds.size() && !finished; ++i) {
            if (fds[i].revents == 0) continue;
            const int fd = fds[i].fd;
            char buffer[read_buffer_bytes];
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                CallbackAnswer answer = answer_callback_request(std::string_view(buffer, static_cast<std::size_t>(n)));
                if (answer.callback) sender.send(std::move(*answer.callback));
                write_all(fd, answer.response);
                finished = answer.finished;
            }
            connections.erase(std::find_if(connections.begin(), connections.end(),
                                           [fd](const UniqueFd& connection) { return connection.get() == fd; }));
        }
        if (finished) break;
        if (fds[1].revents & POLLIN) {
            UniqueFd fd(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (fd) {
                if (connections.size() == max_open_connections) connections.pop_front();
                connections.push_back(std::move(fd));
            } else if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
                break;
            }
        }
    }
}

}  // namespace

Status spawn_browser_callback_listener(LoopbackListener listener, CallbackSender sender) {
    try {
        std::thread thread([listener = std::move(listener), sender = std::move(sender)]() mutable {
            // The system keeps 15 characters of a thread name.
            pthread_setname_np(pthread_self(), std::string("browser-auth-callback").substr(0, 15).c_str());
            try {
                serve(listener, sender);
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
}  // namespace app_lib::auth
