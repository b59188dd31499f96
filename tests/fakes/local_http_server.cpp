#include "fakes/local_http_server.h"

#include <stdexcept>

namespace app_lib::fakes {

LocalHttpServer::LocalHttpServer() {
    // Runs after the handler and before the answer is written, so the test sees it on return.
    server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        ReceivedRequest r{req.method, req.path, "", req.body, req.headers};
        const auto q = req.target.find('?');
        if (q != std::string::npos) r.query = req.target.substr(q + 1);
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(r));
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server could not bind 127.0.0.1");
}

LocalHttpServer::~LocalHttpServer() {
    // The bound socket is closed only by the accept loop, so run it once.
    if (!thread_.joinable()) start();
    stop();
}

void LocalHttpServer::start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost; wait until it runs.
    while (!server_.is_running()) std::this_thread::yield();
}

void LocalHttpServer::stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string LocalHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<ReceivedRequest> LocalHttpServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

}  // namespace app_lib::fakes
