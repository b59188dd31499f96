// The account service on 127.0.0.1: its data, its HTTP interface and the thread that serves it.
// The program serves one inside itself when no other account service is configured;
// bransel-account-service serves one on its own.
//
// One thread serves every connection from a poll loop (base/loopback_server.h), one request per
// connection, within fixed limits, so that slow or oversized requests cannot hold up complete ones
// or grow the memory: the request line and headers, and the time from their first byte to their
// end; the body (refused from its Content-Length, before it is read); the time from connecting to
// the answer; and the connections open at once. A complete request is answered as soon as it is
// read. At the limit, or out of descriptors, a new connection takes the place of the one that has
// gone longest without sending, so a client trickling its request gives way to one that sends it.
// A few workers make the service's answers, so that a save on a slow disk holds up only the
// requests that wait for it.
//
// Only requests whose Host is the service's own address are answered (421 otherwise), so a page
// of another name that resolves to 127.0.0.1 is not served as a local one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "account_service/service.h"
#include "base/result.h"

namespace app_lib::account_service {

struct Limits {
    std::size_t head_bytes = 8 * 1024;
    std::size_t body_bytes = 8 * 1024;
    std::chrono::milliseconds head_time{2000};
    std::chrono::milliseconds request_time{5000};
    std::size_t connections = 1024;
};

class Server {
public:
    // Opens the data in `data_dir` (Service::open) and serves it on 127.0.0.1:`port`, a free port
    // when 0. A port that cannot be had fails with "cannot listen on 127.0.0.1:PORT: reason";
    // a port in use is never shared. Requests are answered for the Host 127.0.0.1:PORT,
    // localhost:PORT and each of `hosts` (as a proxy in front of the service names it, e.g.
    // "accounts.example.org"), in any letter case.
    // The service's saves go through `write` (Service::open).
    static Result<std::unique_ptr<Server>> start(const std::filesystem::path& data_dir, std::uint16_t port,
                                                 Clock now = std::chrono::system_clock::now, Limits limits = {},
                                                 const std::vector<std::string>& hosts = {}, FileWriter write = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT".
    std::string url() const;

    // Stops serving and closes every connection. Idempotent.
    void stop();
    // Blocks until stop() is called from another thread.
    void wait();

    struct Loop;

private:
    Server(std::unique_ptr<Service> service, std::unique_ptr<Loop> loop, std::uint16_t port);

    std::unique_ptr<Service> service_;
    std::unique_ptr<Loop> loop_;
    std::uint16_t port_ = 0;
};

}  // namespace app_lib::account_service
