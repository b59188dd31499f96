// Hyprland's request socket: a request such as "j/activewindow" (j: answer in JSON); the answer
// ends where Hyprland closes the connection.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "base/log.h"
#include "platform/compositor_ipc/focused_window.h"
#include "platform/compositor_ipc/unix_socket.h"
#include "platform/log_targets.h"

namespace app_lib::platform {
namespace compositor_ipc {
namespace {

std::size_t until_closed(const std::string&) { return 0; }

// Where the instance's socket is: in the runtime folder since Hyprland 0.40, in /tmp before.
std::string socket_path(const std::string& instance) {
    const std::string name = "hypr/" + instance + "/.socket.sock";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::filesystem::path path = std::filesystem::path(runtime) / name;
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) return path.string();
    }
    return "/tmp/" + name;
}

}  // namespace

WindowClass hyprland_active_window(std::string_view answer) {
    auto parsed = json::parse_foreign(answer);
    if (!parsed || !parsed->is_object()) return {};
    auto found = parsed->find("class");
    if (found == parsed->end() || !found->is_string()) return {};
    const std::string name = found->get<std::string>();
    return {name, name};
}

}  // namespace compositor_ipc

WindowClass hyprland_focused_window(const std::string& instance) {
    auto answer = compositor_ipc::exchange(compositor_ipc::socket_path(instance), "j/activewindow",
                                           &compositor_ipc::until_closed);
    if (!answer) {
        log::warn(kInjectLog, "Cannot ask Hyprland for the focused window: {}", answer.error());
        return {};
    }
    return compositor_ipc::hyprland_active_window(*answer);
}

}  // namespace app_lib::platform
