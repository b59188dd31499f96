// bransel-account-service --port PORT --data-dir DIR: the single-user account service on
// 127.0.0.1, for a machine without an account service of its own.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <httplib.h>

#include "account_service/routes.h"
#include "account_service/service.h"

namespace {

constexpr std::string_view usage = "usage: bransel-account-service --port PORT --data-dir DIR\n";

struct Options {
    int port = -1;
    std::string data_dir;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const std::string_view value = argv[i + 1];
        if (name == "--port") {
            int port = -1;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (error != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
                return std::nullopt;
            }
            options.port = port;
        } else if (name == "--data-dir" && !value.empty()) {
            options.data_dir = value;
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || options.port < 0 || options.data_dir.empty()) return std::nullopt;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        fmt::print(stderr, "{}", usage);
        return 2;
    }
    auto service = app_lib::account_service::Service::open(options->data_dir);
    if (!service) {
        fmt::print(stderr, "bransel-account-service: {}\n", service.error());
        return 1;
    }
    httplib::Server server;
    app_lib::account_service::mount(server, **service);
    const int port = options->port == 0 ? server.bind_to_any_port("127.0.0.1")
                                        : (server.bind_to_port("127.0.0.1", options->port) ? options->port : -1);
    if (port < 0) {
        fmt::print(stderr, "bransel-account-service: cannot listen on 127.0.0.1:{}\n", options->port);
        return 1;
    }
    fmt::print("bransel-account-service: listening on http://127.0.0.1:{}\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
