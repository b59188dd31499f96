// The loopback responder that receives the browser at the end of a sign-in, and the one-shot
// channel that hands the callback to the waiting sign-in.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "base/result.h"
#include "base/unique_fd.h"
#include "store/records.h"

namespace app_lib::auth {

struct CallbackChannelState;

// Sending end; owned by the listener thread. Dropping it closes the channel.
class CallbackSender {
public:
    explicit CallbackSender(std::shared_ptr<CallbackChannelState> state) : state_(std::move(state)) {}
    CallbackSender(CallbackSender&&) noexcept = default;
    CallbackSender& operator=(CallbackSender&&) noexcept;
    ~CallbackSender();

    // Delivers the value once; false when the receiving end is gone.
    bool send(state::BrowserAuthCallback callback);
    // A descriptor that becomes readable once the receiving end is gone.
    int receiver_gone_fd() const;

private:
    void close();
    std::shared_ptr<CallbackChannelState> state_;
};

enum class CallbackWaitError { TimedOut, Closed, Abandoned };

// Ends the receiving side from another thread: a wait in progress (or a later one) answers
// Abandoned and the listener stops. Harmless once the channel is gone.
class CallbackAbandon {
public:
    explicit CallbackAbandon(std::weak_ptr<CallbackChannelState> state) : state_(std::move(state)) {}
    void operator()() const;

private:
    std::weak_ptr<CallbackChannelState> state_;
};

// Receiving end; kept in the pending sign-in. Dropping it tells the listener to stop.
class CallbackReceiver {
public:
    explicit CallbackReceiver(std::shared_ptr<CallbackChannelState> state) : state_(std::move(state)) {}
    CallbackReceiver(CallbackReceiver&&) noexcept = default;
    CallbackReceiver& operator=(CallbackReceiver&&) noexcept;
    ~CallbackReceiver();

    // Waits at most `timeout` for the callback; a value already sent is taken at once.
    tl::expected<state::BrowserAuthCallback, CallbackWaitError> wait_for(std::chrono::milliseconds timeout);
    CallbackAbandon abandon_handle() const { return CallbackAbandon(state_); }

private:
    void close();
    std::shared_ptr<CallbackChannelState> state_;
};

// Fails only when the system gives no descriptor for the channel.
Result<std::pair<CallbackSender, CallbackReceiver>> callback_channel();

// A sign-in that has been started: the callback's receiving end (until the sign-in takes it)
// and the state value the callback must bring back. Dropping it ends the sign-in's wait and its
// listener, so a newer sign-in or a sign-out leaves no older sign-in behind.
struct PendingBrowserAuth {
    PendingBrowserAuth(CallbackReceiver receiver, std::string expected_state);
    ~PendingBrowserAuth();
    PendingBrowserAuth(const PendingBrowserAuth&) = delete;
    PendingBrowserAuth& operator=(const PendingBrowserAuth&) = delete;

    std::optional<CallbackReceiver> receiver;
    std::string expected_state;
    CallbackAbandon abandon;
};

// A TCP listener bound to 127.0.0.1 on a port the system chooses.
class LoopbackListener {
public:
    // The error is the system's reason.
    static Result<LoopbackListener> bind();

    Result<std::uint16_t> port() const;
    int fd() const { return fd_.get(); }

private:
    explicit LoopbackListener(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// What the responder does with one request: the bytes to answer, and whether the sign-in
// got its callback (or ended without one) so that listening stops.
struct CallbackAnswer {
    std::string response;
    bool finished = false;
    std::optional<state::BrowserAuthCallback> callback;
};

// Only "GET /callback" is the callback: with both `code` and `state` in its query it gets the
// "connected" page, without them a page saying the sign-in did not complete (and the sign-in
// ends). Any other request gets 404 and listening goes on.
CallbackAnswer answer_callback_request(std::string_view request);

// The complete "connected" answer: status line, headers and page.
std::string connected_response();

// Serves connections on `listener` on the thread "browser-auth-callback" until a callback
// request ends the sign-in or the receiving end is dropped; connections that send nothing are
// ignored. Returns at once; the error is "Failed to spawn auth callback listener: " + reason.
Status spawn_browser_callback_listener(LoopbackListener listener, CallbackSender sender);

}  // namespace app_lib::auth
