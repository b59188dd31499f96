// The one-shot channel that hands the sign-in callback from the listener to the waiting sign-in.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "base/result.h"
#include "store/records.h"

namespace app_lib::account::auth {

struct CallbackChannelState;

// Sending end; owned by the listener thread. Dropping it closes the channel.
class CallbackSender {
public:
    explicit CallbackSender(std::shared_ptr<CallbackChannelState> state) : state_(std::move(state)) {}
    CallbackSender(CallbackSender&&) noexcept = default;
    CallbackSender& operator=(CallbackSender&&) noexcept;
    ~CallbackSender();

    // Delivers the value once; false when the receiving end is gone.
    bool send(store::state::BrowserAuthCallback callback);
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
    tl::expected<store::state::BrowserAuthCallback, CallbackWaitError> wait_for(std::chrono::milliseconds timeout);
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

}  // namespace app_lib::account::auth
