// bransel-account-service --port PORT --data-dir DIR: the single-user account service on
// 127.0.0.1, for a machine without an account service of its own.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "account_service/server.h"
#include "base/decimal.h"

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
            const auto port = app_lib::parse_decimal<int>(value);
            if (!port || *port < 0 || *port > 65535) return std::nullopt;
            options.port = *port;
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
    auto server = app_lib::account_service::Server::start(options->data_dir, static_cast<std::uint16_t>(options->port));
    if (!server) {
        fmt::print(stderr, "bransel-account-service: {}\n", server.error());
        return 1;
    }
    fmt::print("bransel-account-service: listening on {}\n", (*server)->url());
    std::fflush(stdout);
    (*server)->wait();
    return 0;
}
