// A cpp-httplib server on 127.0.0.1 with a port the system chooses, run on its own thread,
// that records every request it received.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

namespace app_lib::fakes {

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string query;  // raw text after "?", empty when none
    std::string body;
    httplib::Headers headers;
};

class LocalHttpServer {
public:
    // Binds at once, so `port()` is valid before `start()`; connections wait in the backlog.
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Register handlers here before `start()`.
    httplib::Server& server() { return server_; }
    void start();
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(std::string_view path = "") const;

    std::vector<ReceivedRequest> received() const;

private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> received_;
};

}  // namespace app_lib::fakes
