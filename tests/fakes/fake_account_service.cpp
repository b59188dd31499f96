#include "fakes/fake_account_service.h"

#include <nlohmann/json.hpp>

namespace app_lib::fakes {

FakeAccountService::FakeAccountService() {
    answers_["/api/desktop/exchange"] = {200, session_body("access-1", "refresh-1", "device-1")};
    answers_["/api/desktop/refresh"] = {200, session_body("access-2", "refresh-2", "device-1")};
    answers_["/api/desktop/logout"] = {200, ""};
    for (const auto& [path, unused] : answers_) {
        server_.server().Post(path, [this, path = path](const httplib::Request&, httplib::Response& res) {
            std::function<void(const std::string&)> hook;
            {
                std::lock_guard lock(mutex_);
                hook = hook_;
            }
            if (hook) hook(path);
            std::lock_guard lock(mutex_);
            const Answer& a = answers_[path];
            res.status = a.status;
            res.set_content(a.body, "application/json");
        });
    }
    server_.start();
}

void FakeAccountService::answer(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
}

void FakeAccountService::on_request(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<ReceivedRequest> FakeAccountService::received(const std::string& path) const {
    std::vector<ReceivedRequest> out;
    for (auto& r : server_.received()) {
        if (r.path == path) out.push_back(std::move(r));
    }
    return out;
}

std::string FakeAccountService::session_body(const std::string& access_token, const std::string& refresh_token,
                                             const std::string& device_id, const std::string& expires_at) {
    nlohmann::ordered_json state = {{"status", "authenticated"},    {"userId", "user-7"},
                                    {"email", "user@example.test"}, {"deviceId", device_id},
                                    {"sessionId", "session-9"},     {"entitlementStatus", "active"},
                                    {"expiresAt", expires_at}};
    nlohmann::ordered_json body = {
        {"accessToken", access_token}, {"refreshToken", refresh_token}, {"authState", state}};
    return body.dump();
}

}  // namespace app_lib::fakes
