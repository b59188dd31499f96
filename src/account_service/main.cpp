// bransel-account-service --port PORT --data-dir DIR [--host NAME]...: the single-user account
// service on 127.0.0.1, for a machine without an account service of its own. Each --host names a
// Host it answers besides its own address (the name a proxy in front of it is reached by).
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "account_service/server.h"
#include "base/decimal.h"
#include "base/resources.h"

namespace {

constexpr std::string_view usage = "usage: bransel-account-service --port PORT --data-dir DIR [--host NAME]...\n";

struct Options {
    int port = -1;
    std::string data_dir;
    std::vector<std::string> hosts;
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
        } else if (name == "--host" && !value.empty()) {
            options.hosts.emplace_back(value);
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
    if (auto raised = app_lib::process::raise_descriptor_limit(); !raised) {
        fmt::print(stderr, "bransel-account-service: cannot raise the limit of open files: {}\n", raised.error());
    }
    auto server = app_lib::account_service::Server::start(options->data_dir, static_cast<std::uint16_t>(options->port),
                                                          std::chrono::system_clock::now, {}, options->hosts);
    if (!server) {
        fmt::print(stderr, "bransel-account-service: {}\n", server.error());
        return 1;
    }
    fmt::print("bransel-account-service: listening on {}\n", (*server)->url());
    std::fflush(stdout);
    (*server)->wait();
    return 0;
}
