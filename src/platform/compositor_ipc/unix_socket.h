// A short exchange with a compositor over its IPC socket.
#pragma once

#include <string>

#include "base/result.h"

namespace app_lib::platform::compositor_ipc {

// Connects to the Unix socket `path`, sends `request` and reads the answer: `answer_size` gives
// the answer's whole length from the bytes read so far (0 while unknown; an answer without one
// ends where the peer closes). Each wait is bounded, so a stuck compositor costs a second.
Result<std::string> exchange(const std::string& path, const std::string& request,
                             std::size_t (*answer_size)(const std::string& read));

}  // namespace app_lib::platform::compositor_ipc
