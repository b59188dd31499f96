// TCP sockets on the loopback interface, for the servers of ours that only this computer reaches.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "base/unique_fd.h"

namespace app_lib::loopback {

struct SocketOptions {
    std::uint16_t port = 0;  // 0: one the system picks
    bool non_blocking = false;
    bool reuse_address = false;  // SO_REUSEADDR, for a fixed port after a restart
};

// A TCP socket bound to 127.0.0.1, close-on-exec, not yet listening. The error is the system's reason.
Result<UniqueFd> bind_socket(const SocketOptions& options = {});

// The port the bound socket `fd` has. The error is the system's reason.
Result<std::uint16_t> local_port(int fd);

}  // namespace app_lib::loopback
