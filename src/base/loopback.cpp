/*
 * Makes IPv4 TCP sockets bound to the loopback address and reads back the port they got. A caller
 * that asks for port 0 binds first, then learns the chosen port from the descriptor.
 */
#include "base/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/errno_text.h"

namespace app_lib::loopback {

Result<UniqueFd> bind_socket(const SocketOptions& options) {
    // Setting the flags at creation leaves no moment in which a child process could inherit the
    // descriptor across an exec.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (options.non_blocking ? SOCK_NONBLOCK : 0), 0));
    if (!fd) return fail(system_reason(errno));
    // Has to come before bind, which is where the option counts.
    if (options.reuse_address) {
        const int yes = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options.port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(system_reason(errno));
    return fd;
}

Result<std::uint16_t> local_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(system_reason(errno));
    return ntohs(address.sin_port);
}

}  // namespace app_lib::loopback
