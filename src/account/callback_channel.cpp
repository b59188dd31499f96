/*
 * Passes one callback from the listener thread to the waiting sign-in through a state both ends
 * share. Flags under its mutex record which end has gone. The waiter sleeps on the condition
 * variable, while the listener polls a descriptor and so is woken by an eventfd. An abandon handle
 * holds only a weak reference and cannot keep the state alive.
 */
#include "account/callback_channel.h"

#include <cerrno>
#include <condition_variable>

#include <sys/eventfd.h>
#include <unistd.h>

#include "base/errno_text.h"
#include "base/mutex.h"
#include "base/unique_fd.h"

namespace app_lib::account::auth {

struct CallbackChannelState {
    Mutex mutex;
    std::condition_variable changed;
    std::optional<store::state::BrowserAuthCallback> value GUARDED_BY(mutex);
    bool sender_gone GUARDED_BY(mutex) = false;
    bool receiver_gone GUARDED_BY(mutex) = false;
    bool abandoned GUARDED_BY(mutex) = false;
    // Set before either end exists and not replaced afterwards, so it is read without the mutex.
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
        // The old channel must be closed before its pointer is replaced, or its receiver would
        // never learn that the sender went.
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

CallbackSender::~CallbackSender() { close(); }

// A moved-from sender has no state and closes nothing. A value already sent stays in place for the
// receiver to take.
void CallbackSender::close() {
    if (!state_) return;
    {
        MutexLock lock(state_->mutex);
        state_->sender_gone = true;
    }
    state_->changed.notify_all();
    state_.reset();
}

bool CallbackSender::send(store::state::BrowserAuthCallback callback) {
    if (!state_) return false;
    {
        MutexLock lock(state_->mutex);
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
        MutexLock lock(state.mutex);
        state.receiver_gone = true;
        // Once set it stays set, even when close() later passes false.
        state.abandoned = state.abandoned || abandoned;
    }
    // A plain close comes from the receiver's owner, so only an abandon has a waiter to wake.
    if (abandoned) state.changed.notify_all();
    const std::uint64_t one = 1;
    // Nothing here reads the counter back, so the descriptor stays readable. The write can fail
    // only when the counter is full, and then it is readable already.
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

// The sign-in may have moved the receiver out to wait on it, so destroying the member alone would
// not end that wait.
PendingBrowserAuth::~PendingBrowserAuth() { abandon(); }

tl::expected<store::state::BrowserAuthCallback, CallbackWaitError> CallbackReceiver::wait_for(
    std::chrono::milliseconds timeout) {
    if (!state_) return tl::unexpected(CallbackWaitError::Closed);
    CallbackChannelState& state = *state_;
    MutexLock lock(state.mutex);
    const bool ready = state.mutex.wait_for(state.changed, timeout, [&]() REQUIRES(state.mutex) {
        return state.value || state.sender_gone || state.abandoned;
    });
    // Abandonment comes first, so a callback that arrived just before it is not delivered.
    if (state.abandoned) return tl::unexpected(CallbackWaitError::Abandoned);
    // Tested before the sender's end, because the listener sends and then goes away; the other
    // order would lose the callback.
    if (state.value) {
        auto value = std::move(*state.value);
        state.value.reset();
        return value;
    }
    if (!ready) return tl::unexpected(CallbackWaitError::TimedOut);
    return tl::unexpected(CallbackWaitError::Closed);
}

}  // namespace app_lib::account::auth
