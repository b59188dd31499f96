/*
 * Performs one request and answer over a Unix stream socket without hanging on a silent peer.
 * exchange connects a non-blocking socket, sends the request in full and then gathers bytes until
 * the caller's answer_size finds the answer whole or the peer closes. wait_for runs before each
 * send and receive and bounds that wait. The socket belongs to a single call.
 */
#include "platform/compositor_ipc/unix_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "base/unique_fd.h"

namespace app_lib::platform::compositor_ipc {
namespace {

// Bounds one wait, not the whole exchange: a peer that keeps sending a little at a time can take
// longer.
constexpr int wait_ms = 1000;
// Far above a desktop's tree; a larger answer is no answer of a compositor's.
constexpr std::size_t max_answer = 16 * 1024 * 1024;

// Success means only that poll reported something, a hangup or socket error included; the send or
// recv that follows finds out which. A signal restarts the wait with its full time.
Status wait_for(int fd, short events, const std::string& path) {
    pollfd ready{fd, events, 0};
    for (;;) {
        const int got = ::poll(&ready, 1, wait_ms);
        if (got > 0) return {};
        if (got == 0) return fail(fmt::format("{} did not answer in time", path));
        if (errno != EINTR) return fail(fmt::format("cannot wait for {}: {}", path, system_reason(errno)));
    }
}

}  // namespace

Result<std::string> exchange(const std::string& path, const std::string& request,
                             std::size_t (*answer_size)(const std::string& read)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, because the terminating zero needs a byte: with Linux's
    // 108-byte sun_path the longest path is 107. The zeroed address supplies that terminator.
    if (path.empty() || path.size() >= sizeof address.sun_path) return fail(fmt::format("no socket at \"{}\"", path));
    std::memcpy(address.sun_path, path.c_str(), path.size());
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return fail(fmt::format("cannot make a socket: {}", system_reason(errno)));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        return fail(fmt::format("cannot connect to {}: {}", path, system_reason(errno)));
    }
    for (std::size_t sent = 0; sent < request.size();) {
        if (auto ready = wait_for(socket.get(), POLLOUT, path); !ready) return fail(ready.error());
        // MSG_NOSIGNAL turns a peer that has gone away into an error return instead of a SIGPIPE,
        // which would by default end the program.
        const ssize_t put = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (put < 0) return fail(fmt::format("cannot write to {}: {}", path, system_reason(errno)));
        sent += static_cast<std::size_t>(put);
    }
    std::string answer;
    char buffer[65536];
    for (;;) {
        // Asked again after each piece, since the length may become known only once enough bytes
        // are in. Bytes past the whole answer are cut off.
        const std::size_t whole = answer_size(answer);
        if (whole != 0 && answer.size() >= whole) return answer.substr(0, whole);
        if (answer.size() > max_answer) return fail(fmt::format("{} answered more than a compositor would", path));
        if (auto ready = wait_for(socket.get(), POLLIN, path); !ready) return fail(ready.error());
        const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return fail(fmt::format("cannot read from {}: {}", path, system_reason(errno)));
        if (got == 0) {
            if (whole == 0 && !answer.empty()) return answer;
            return fail(fmt::format("{} closed before its answer was whole", path));
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace app_lib::platform::compositor_ipc
