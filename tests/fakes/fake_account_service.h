// A stand-in for the account service on 127.0.0.1: answers the exchange, refresh and logout
// requests as configured, and records what it received.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/local_http_server.h"

namespace app_lib::fakes {

class FakeAccountService {
public:
    struct Answer {
        int status = 200;
        std::string body;
    };

    FakeAccountService();

    // The address to put in BRANSEL_AUTH_BASE_URL.
    std::string base_url() const { return server_.url(); }

    // Answers of "/api/desktop/exchange", "/api/desktop/refresh" and "/api/desktop/logout".
    // Exchange and refresh grant a session by default (see session_body); logout answers 200.
    void answer(const std::string& path, Answer answer);

    // Called on the server thread before each answer, e.g. to hold it back.
    void on_request(std::function<void(const std::string& path)> hook);

    std::vector<ReceivedRequest> received() const { return server_.received(); }
    std::vector<ReceivedRequest> received(const std::string& path) const;

    // A valid answer granting an authenticated session to `device_id`.
    static std::string session_body(const std::string& access_token, const std::string& refresh_token,
                                    const std::string& device_id,
                                    const std::string& expires_at = "2099-01-01T00:00:00Z");

private:
    LocalHttpServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::function<void(const std::string&)> hook_;
};

}  // namespace app_lib::fakes
