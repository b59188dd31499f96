// The running instance's local socket: where it listens, the lines it takes and how it answers them,
// and the sender's side, which later launches and the hotkey sender share.
//
// A later launch sends one line and closes: "show" brings the main window to the front (no answer),
// any other line is an action, answered with "ok" or "error: " and the reason.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace app_lib::instance_socket {

inline constexpr std::string_view show_request = "show\n";
inline constexpr std::string_view done_answer = "ok\n";
inline constexpr std::string_view refused_answer = "error: ";

// The hotkey's actions (as the sender names them) and the request words the instance takes for them.
struct HotkeyAction {
    std::string_view name;
    std::string_view request;
};
inline constexpr std::array<HotkeyAction, 3> hotkey_actions = {
    {{"press", "hotkey-press"}, {"release", "hotkey-release"}, {"toggle", "hotkey-toggle"}}};
// The request word of the hotkey action `name`; none for a name that is not one.
std::optional<std::string_view> hotkey_request(std::string_view name);

// The small program, installed beside the main one, that sends a hotkey action.
inline constexpr std::string_view hotkey_sender_name = "bransel-tts-hotkey";

// $XDG_RUNTIME_DIR/com.bransel.tts, or com.bransel.tts-UID in $TMPDIR (default /tmp).
std::filesystem::path instance_dir();
// instance_dir()/instance.sock.
std::filesystem::path socket_path();

// Hands the action `request` to the running instance and answers its outcome: fails, saying so,
// when none runs, when it does not answer within 3 s, or with the reason it refused the action.
Status send_action(std::string_view request);

}  // namespace app_lib::instance_socket
