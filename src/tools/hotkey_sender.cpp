// bransel-tts-hotkey press|release|toggle
// Hands one hotkey action to the running program over its instance socket, as `bransel-tts
// --hotkey-press` and the others do, without loading the program's libraries: compositors run it on
// every press and release of the hotkey. Exits 0 when the program took the action, 1 when none runs
// or it refused, 2 for a wrong argument.
#include <fmt/format.h>
#include <cstdio>
#include <string_view>

#include "base/build_settings.h"
#include "base/instance_socket.h"

namespace {

namespace instance_socket = app_lib::instance_socket;

constexpr std::string_view kUsage =
    "Usage: {0} press | release | toggle\n"
    "       {0} --help | --version\n"
    "Tells the running {1} that its hotkey went down (press) or up (release), or starts or ends a\n"
    "dictation (toggle). Bind these to the hotkey in the compositor's configuration (the settings\n"
    "page shows the lines). It starts nothing: with no program running it fails with status 1.\n";

void print_usage(std::FILE* to) {
    fmt::print(to, fmt::runtime(kUsage), instance_socket::hotkey_sender_name, app_lib::build::product_name);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view name = instance_socket::hotkey_sender_name;
    const std::string_view arg = argc == 2 ? argv[1] : "";
    if (arg == "--help") {
        print_usage(stdout);
        return 0;
    }
    if (arg == "--version") {
        fmt::print("{} {}\n", app_lib::build::product_name, app_lib::build::app_version);
        return 0;
    }
    const auto request = instance_socket::hotkey_request(arg);
    if (!request) {
        fmt::print(stderr, "{}: expected one action: press, release or toggle\n\n", name);
        print_usage(stderr);
        return 2;
    }
    if (auto sent = instance_socket::send_action(*request); !sent) {
        fmt::print(stderr, "{}: {}\n", name, sent.error());
        return 1;
    }
    return 0;
}
