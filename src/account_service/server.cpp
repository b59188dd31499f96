#include "account_service/server.h"

#include <mutex>
#include <thread>

#include <sys/socket.h>

#include <fmt/format.h>
#include <httplib.h>

#include "account_service/routes.h"

namespace app_lib::account_service {

struct Server::Impl {
    httplib::Server http;
    std::thread thread;
    std::mutex mutex;
};

Result<std::unique_ptr<Server>> Server::start(const std::filesystem::path& data_dir, std::uint16_t port, Clock now) {
    auto service = Service::open(data_dir, std::move(now));
    if (!service) return fail(service.error());
    auto impl = std::make_unique<Impl>();
    // Address reuse only: a second service on a port that is taken must fail, not share it.
    impl->http.set_socket_options([](int sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    mount(impl->http, **service);
    const int bound =
        port == 0 ? impl->http.bind_to_any_port("127.0.0.1") : (impl->http.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return fail(fmt::format("cannot listen on 127.0.0.1:{}", port));
    httplib::Server& http = impl->http;
    impl->thread = std::thread([&http] { http.listen_after_bind(); });
    return std::unique_ptr<Server>(new Server(std::move(*service), std::move(impl), static_cast<std::uint16_t>(bound)));
}

Server::Server(std::unique_ptr<Service> service, std::unique_ptr<Impl> impl, std::uint16_t port)
    : service_(std::move(service)), impl_(std::move(impl)), port_(port) {}

Server::~Server() { stop(); }

std::string Server::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void Server::stop() {
    impl_->http.stop();
    wait();
}

void Server::wait() {
    const std::lock_guard lock(impl_->mutex);
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace app_lib::account_service
