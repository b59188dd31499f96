// The loopback listener that receives the browser at the end of a sign-in and hands the callback
// to the waiting sign-in.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "account/callback_channel.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace app_lib::account::auth {

// A TCP listener bound to 127.0.0.1 on a port the system chooses.
class LoopbackListener {
public:
    // The error is the system's reason.
    static Result<LoopbackListener> bind();

    Result<std::uint16_t> port() const;

private:
    friend Status spawn_browser_callback_listener(LoopbackListener listener, std::string expected_state,
                                                  CallbackSender sender);
    explicit LoopbackListener(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Serves connections on `listener` on the thread "browser-auth-callback" until the sign-in's
// return (its own Host and `expected_state`, answer_callback_request) ends it or the receiving end
// is dropped; other requests are refused and connections that send nothing are ignored. Slow
// clients give way to complete ones (base/loopback_server.h). Returns at once; the error is
// "Failed to spawn auth callback listener: " + reason.
Status spawn_browser_callback_listener(LoopbackListener listener, std::string expected_state, CallbackSender sender);

}  // namespace app_lib::account::auth
