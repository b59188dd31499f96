/*
 * Finds the running instance's local socket and hands it one request line. send_action() takes the
 * path from socket_path(), connects, writes the request and turns the one-line answer into a
 * Status. The path comes from environment variables, so a sender reaches the instance only when
 * both arrive at the same directory.
 */
#include "base/instance_socket.h"

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/build_settings.h"
#include "base/errno_text.h"
#include "base/unique_fd.h"

namespace app_lib::instance_socket {
namespace fs = std::filesystem;

namespace {

// How long a sender waits for the running instance's answer.
constexpr int kAnswerWaitMs = 3000;

// `variable`'s value, or empty when unset.
std::string environment(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? value : "";
}

// A connected socket to the running instance at `path`.
Result<UniqueFd> connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The text needs room for its closing zero: a sun_path of 108 bytes takes at most 107
    // characters.
    if (path.size() >= sizeof address.sun_path) return fail("the path is too long for a socket");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(system_reason(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail(system_reason(errno));
    }
    return fd;
}

// The running instance's one-line answer, without its line end.
Result<std::string> read_answer(int fd) {
    std::string answer;
    // One deadline for the whole answer, so bytes that trickle in do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    while (answer.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        // poll() takes a negative time as "wait for ever", so a passed deadline is turned into 0
        // without calling it.
        const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
        // After a signal the loop starts again and works out the remaining time afresh.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(system_reason(errno));
        if (ready == 0) return fail("it did not answer in time");
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(system_reason(errno));
        // The other side closed before a line end; text received so far is dropped.
        if (got == 0) return fail("it closed the connection without an answer");
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer.substr(0, answer.find('\n'));
}

}  // namespace

std::optional<std::string_view> hotkey_request(std::string_view name) {
    // The match is exact: "press" gives "hotkey-press", "Press" gives nothing.
    auto found = std::find_if(hotkey_actions.begin(), hotkey_actions.end(),
                              [name](const HotkeyAction& action) { return action.name == name; });
    if (found == hotkey_actions.end()) return std::nullopt;
    return found->request;
}

fs::path instance_dir() {
    if (std::string runtime = environment("XDG_RUNTIME_DIR"); !runtime.empty()) {
        return fs::path(runtime) / build::identifier;
    }
    std::string temp = environment("TMPDIR");
    if (temp.empty()) temp = "/tmp";
    fs::path base = fs::path(temp).lexically_normal();
    // Normalising keeps a trailing slash, so "/tmp/" is cut back to "/tmp" and both spellings give
    // one path. A bare "/" stays.
    if (!base.has_filename() && base != base.root_path()) base = base.parent_path();
    // The temporary directory may be shared between users; the user id keeps their instances
    // apart.
    return base / fmt::format("{}-{}", build::identifier, ::getuid());
}

fs::path socket_path() { return instance_dir() / "instance.sock"; }

Status send_action(std::string_view request) {
    const std::string socket = socket_path().string();
    auto peer = connect_to(socket);
    if (!peer) {
        return fail(fmt::format("{} is not running (nothing answers on {}: {}); start it first", build::product_name,
                                socket, peer.error()));
    }
    // `request` comes without a line end, which is added here.
    const std::string line = fmt::format("{}\n", request);
    // Without MSG_NOSIGNAL, a peer that has already closed would end this process with SIGPIPE
    // instead of giving an error.
    if (::send(peer->get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        return fail(fmt::format("Failed to reach the running {}: {}", build::product_name, system_reason(errno)));
    }
    auto answer = read_answer(peer->get());
    if (!answer) return fail(fmt::format("The running {} took no action: {}", build::product_name, answer.error()));
    // read_answer() has removed the line end, so "ok\n" is compared without its last character.
    if (*answer == done_answer.substr(0, done_answer.size() - 1)) return {};
    // "error: busy" is passed on as "busy".
    if (answer->starts_with(refused_answer)) return fail(answer->substr(refused_answer.size()));
    return fail(
        fmt::format("The running {} gave an answer this program does not know: {}", build::product_name, *answer));
}

}  // namespace app_lib::instance_socket
