// Test helper: slow clients against a loopback port. Each of `count` connections sends a request
// head that never ends, one byte per round, and connects again once the server closes it, until the
// helper goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace app_lib::testing {

class TricklingClients {
public:
    TricklingClients(std::uint16_t port, std::size_t count, std::string head)
        : port_(port), head_(std::move(head)), thread_([this, count] { trickle(count); }) {}
    ~TricklingClients() {
        running_ = false;
        thread_.join();
    }
    TricklingClients(const TricklingClients&) = delete;
    TricklingClients& operator=(const TricklingClients&) = delete;

    // Rounds in which every connection was open and sent its byte.
    int full_rounds() const { return full_rounds_; }

private:
    struct Client {
        UniqueFd fd;
        std::size_t sent = 0;
    };

    UniqueFd connect_one() const {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        (void)::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return fd;
    }

    // Whether the server has answered or closed the connection.
    static bool ended(const Client& c) {
        char byte;
        const ssize_t n = ::recv(c.fd.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }

    void trickle(std::size_t count) {
        std::vector<Client> clients(count);
        while (running_) {
            bool all_sent = true;
            for (Client& c : clients) {
                if (!c.fd || ended(c) || c.sent == head_.size()) c = {connect_one(), 0};
                if (::send(c.fd.get(), head_.data() + c.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                    ++c.sent;
                } else {
                    all_sent = false;
                }
            }
            if (all_sent) ++full_rounds_;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::uint16_t port_;
    std::string head_;
    std::atomic<bool> running_{true};
    std::atomic<int> full_rounds_{0};
    std::thread thread_;
};

}  // namespace app_lib::testing
