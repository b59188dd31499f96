// The loopback listener that receives the browser at the end of a sign-in and hands the callback
// to the waiting sign-in.
#pragma once

#include <cstdint>
#include <utility>

#include "account/callback_channel.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace app_lib::auth {

// A TCP listener bound to 127.0.0.1 on a port the system chooses.
class LoopbackListener {
public:
    // The error is the system's reason.
    static Result<LoopbackListener> bind();

    Result<std::uint16_t> port() const;

private:
    friend Status spawn_browser_callback_listener(LoopbackListener listener, CallbackSender sender);
    explicit LoopbackListener(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Serves connections on `listener` on the thread "browser-auth-callback" until a callback
// request ends the sign-in or the receiving end is dropped; connections that send nothing are
// ignored. Returns at once; the error is "Failed to spawn auth callback listener: " + reason.
Status spawn_browser_callback_listener(LoopbackListener listener, CallbackSender sender);

}  // namespace app_lib::auth
