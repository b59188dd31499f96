// The account service on 127.0.0.1: its data, its HTTP interface and the thread that serves it.
// The program runs one inside itself when no other account service is configured;
// bransel-account-service runs one on its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "account_service/service.h"
#include "base/result.h"

namespace app_lib::account_service {

class Server {
public:
    // Opens the data in `data_dir` (Service::open) and serves it on 127.0.0.1:`port`, a free port
    // when 0. A port that cannot be had fails with "cannot listen on 127.0.0.1:PORT: reason".
    static Result<std::unique_ptr<Server>> start(const std::filesystem::path& data_dir, std::uint16_t port,
                                                 Clock now = std::chrono::system_clock::now);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT".
    std::string url() const;

    // Stops serving; requests in progress are answered first. Idempotent.
    void stop();
    // Blocks until stop() (from another thread or a signal handler's thread).
    void wait();

    struct Impl;

private:
    Server(std::unique_ptr<Service> service, std::unique_ptr<Impl> impl, std::uint16_t port);

    std::unique_ptr<Service> service_;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace app_lib::account_service
