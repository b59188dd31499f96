#include "account/auth_callback.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "account/auth.h"
#include "base/form.h"
#include "base/loopback.h"
#include "base/errno_text.h"
#include "base/unicode.h"

namespace app_lib::auth {

struct CallbackChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<state::BrowserAuthCallback> value;
    bool sender_gone = false;
    bool receiver_gone = false;
    bool abandoned = false;
    UniqueFd receiver_gone_fd;  // eventfd, signalled when the receiver goes
};

Result<std::pair<CallbackSender, CallbackReceiver>> callback_channel() {
    auto shared = std::make_shared<CallbackChannelState>();
    shared->receiver_gone_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared->receiver_gone_fd) return fail(system_reason(errno));
    return std::pair<CallbackSender, CallbackReceiver>(CallbackSender(shared), CallbackReceiver(shared));
}

CallbackSender& CallbackSender::operator=(CallbackSender&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

CallbackSender::~CallbackSender() { close(); }

void CallbackSender::close() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->sender_gone = true;
    }
    state_->changed.notify_all();
    state_.reset();
}

bool CallbackSender::send(state::BrowserAuthCallback callback) {
    if (!state_) return false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone) return false;
        state_->value = std::move(callback);
    }
    state_->changed.notify_all();
    return true;
}

int CallbackSender::receiver_gone_fd() const { return state_ ? state_->receiver_gone_fd.get() : -1; }

CallbackReceiver& CallbackReceiver::operator=(CallbackReceiver&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

CallbackReceiver::~CallbackReceiver() { close(); }

namespace {

// Marks the receiving end gone and wakes the listener's poll.
void end_receiving(CallbackChannelState& state, bool abandoned) {
    {
        std::lock_guard lock(state.mutex);
        state.receiver_gone = true;
        state.abandoned = state.abandoned || abandoned;
    }
    if (abandoned) state.changed.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(state.receiver_gone_fd.get(), &one, sizeof one);
}

}  // namespace

void CallbackReceiver::close() {
    if (!state_) return;
    end_receiving(*state_, false);
    state_.reset();
}

void CallbackAbandon::operator()() const {
    if (auto state = state_.lock()) end_receiving(*state, true);
}

PendingBrowserAuth::PendingBrowserAuth(CallbackReceiver receiver_end, std::string expected)
    : receiver(std::move(receiver_end)), expected_state(std::move(expected)), abandon(receiver->abandon_handle()) {}

PendingBrowserAuth::~PendingBrowserAuth() { abandon(); }

tl::expected<state::BrowserAuthCallback, CallbackWaitError> CallbackReceiver::wait_for(
    std::chrono::milliseconds timeout) {
    if (!state_) return tl::unexpected(CallbackWaitError::Closed);
    std::unique_lock lock(state_->mutex);
    const bool ready = state_->changed.wait_for(
        lock, timeout, [this] { return state_->value || state_->sender_gone || state_->abandoned; });
    if (state_->abandoned) return tl::unexpected(CallbackWaitError::Abandoned);
    if (state_->value) {
        auto value = std::move(*state_->value);
        state_->value.reset();
        return value;
    }
    if (!ready) return tl::unexpected(CallbackWaitError::TimedOut);
    return tl::unexpected(CallbackWaitError::Closed);
}

Result<LoopbackListener> LoopbackListener::bind() {
    auto socket = loopback::bind_socket();
    if (!socket) return fail(socket.error());
    if (::listen(socket->get(), 16) != 0) return fail(system_reason(errno));
    return LoopbackListener(std::move(*socket));
}

Result<std::uint16_t> LoopbackListener::port() const { return loopback::local_port(fd_.get()); }

namespace {

constexpr std::string_view page_style = R"(      :root {
        color-scheme: light;
      }
      body {
        margin: 0;
        min-height: 100vh;
        display: grid;
        place-items: center;
        font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif;
        background: linear-gradient(180deg, #f7f8fb 0%, #eef3fb 100%);
        color: #0d1b3e;
      }
      .card {
        width: min(420px, calc(100vw - 32px));
        border: 1px solid rgba(13, 27, 62, 0.08);
        border-radius: 28px;
        background: rgba(255, 255, 255, 0.94);
        box-shadow: 0 24px 60px rgba(15, 23, 42, 0.08);
        padding: 32px;
        text-align: center;
      }
      h1 {
        margin: 0 0 12px;
        font-size: 28px;
      }
      p {
        margin: 0;
        color: #51627f;
        line-height: 1.7;
      })";

std::string page(std::string_view heading, std::string_view text) {
    return fmt::format(R"(<!DOCTYPE html>
<html lang="en">
  <head>
    <meta charset="utf-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
    <title>Bransel Flow</title>
    <style>
{}
    </style>
  </head>
  <body>
    <div class="card">
      <h1>{}</h1>
      <p>{}</p>
    </div>
    <script>
      window.close();
      setTimeout(() => window.close(), 150);
    </script>
  </body>
</html>)",
                       page_style, heading, text);
}

std::string response(std::string_view status_line, std::string_view content_type, std::string_view body) {
    return fmt::format("{}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status_line,
                       content_type, body.size(), body);
}

struct RequestLine {
    std::string method;
    std::string target = "/";
};

RequestLine request_line(std::string_view text) {
    RequestLine line;
    if (text.empty()) return line;
    std::string_view first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < first.size()) {
        while (i < first.size() && std::isspace(static_cast<unsigned char>(first[i]))) ++i;
        const std::size_t start = i;
        while (i < first.size() && !std::isspace(static_cast<unsigned char>(first[i]))) ++i;
        if (i > start) pieces.push_back(first.substr(start, i - start));
    }
    if (!pieces.empty()) line.method = pieces[0];
    if (pieces.size() > 1) line.target = pieces[1];
    return line;
}

}  // namespace

std::string connected_response() {
    return response(
        "HTTP/1.1 200 OK", "text/html; charset=utf-8",
        page("Bransel Flow is connected", "You can close this browser window and return to the desktop app."));
}

CallbackAnswer answer_callback_request(std::string_view request) {
    const std::string text = unicode::utf8_lossy(request);
    const RequestLine line = request_line(text);
    const auto question = line.target.find('?');
    const std::string_view path = std::string_view(line.target).substr(0, question);
    if (line.method != "GET" || path != "/callback") {
        return {response("HTTP/1.1 404 Not Found", "text/plain; charset=utf-8", "Not Found"), false, std::nullopt};
    }
    const std::string query = question == std::string::npos ? "" : line.target.substr(question + 1);
    std::optional<std::string> code;
    std::optional<std::string> state_value;
    for (auto& [name, value] : form::parse(query)) {
        if (name == "code")
            code = std::move(value);
        else if (name == "state")
            state_value = std::move(value);
    }
    if (!code || !state_value) {
        return {response("HTTP/1.1 400 Bad Request", "text/html; charset=utf-8",
                         page("Bransel Flow sign-in did not complete",
                              "Return to the desktop app and start the sign-in again.")),
                true, std::nullopt};
    }
    return {connected_response(), true, state::BrowserAuthCallback{std::move(*code), std::move(*state_value)}};
}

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
