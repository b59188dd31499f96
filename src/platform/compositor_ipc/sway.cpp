// sway's IPC (i3's wire format): a 14-byte header "i3-ipc", the payload's length and the message
// type, both 32-bit in the host's order, then the JSON payload.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/log.h"
#include "platform/compositor_ipc/focused_window.h"
#include "platform/compositor_ipc/unix_socket.h"
#include "platform/log_targets.h"

namespace app_lib::platform {
namespace compositor_ipc {
namespace {

constexpr std::string_view magic = "i3-ipc";
// 6 bytes of magic and two 4-byte integers make 14.
constexpr std::size_t header_size = magic.size() + 2 * sizeof(std::uint32_t);
constexpr std::uint32_t get_tree = 4;
// The tree's depth stays far below this on any desktop.
constexpr int max_depth = 64;

// Builds a request without payload: the length field is zero and the header is the whole message.
// The integers are copied as they lie in memory, which is the host's order the protocol asks for.
std::string message(std::uint32_t type) {
    std::string bytes(magic);
    const std::uint32_t length = 0;
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
    return bytes;
}

// Tells exchange when to stop reading: 0 until the header is in, then header plus payload, so a
// length field of 200 gives 214. The field sits at offset 6, which is not aligned for a 32-bit
// read, hence the memcpy.
std::size_t answer_size(const std::string& read) {
    if (read.size() < header_size) return 0;
    std::uint32_t length = 0;
    std::memcpy(&length, read.data() + magic.size(), sizeof length);
    return header_size + length;
}

// A missing key and a value that is not a string, such as null, both read as empty, so callers
// test for emptiness alone.
std::string text_at(const json::Json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Searches depth first. nullopt means "not in this branch, keep looking", while an empty
// WindowClass means the focus was found but rests on no window, which ends the search.
std::optional<WindowClass> focused_node(const json::Json& node, int depth) {
    if (!node.is_object() || depth > max_depth) return std::nullopt;
    if (auto focused = node.find("focused"); focused != node.end() && focused->is_boolean() && focused->get<bool>()) {
        // A non-empty app_id wins; the class hint is consulted only without one.
        if (std::string app_id = text_at(node, "app_id"); !app_id.empty()) return WindowClass{app_id, app_id};
        if (auto x11 = node.find("window_properties"); x11 != node.end() && x11->is_object())
            return WindowClass{text_at(*x11, "instance"), text_at(*x11, "class")};
        return WindowClass{};  // an output or a workspace: no window has the focus
    }
    // Tiled children are searched before floating ones, and the first focused node found is
    // returned up through all levels.
    for (const char* children : {"nodes", "floating_nodes"}) {
        auto list = node.find(children);
        if (list == node.end() || !list->is_array()) continue;
        for (const json::Json& child : *list) {
            if (auto found = focused_node(child, depth + 1)) return found;
        }
    }
    return std::nullopt;
}

}  // namespace

WindowClass focused_in_sway_tree(std::string_view tree) {
    auto parsed = json::parse_foreign(tree);
    if (!parsed) return {};
    return focused_node(*parsed, 0).value_or(WindowClass{});
}

}  // namespace compositor_ipc

// Blocks the calling thread during the exchange. A failed exchange is logged and gives the same
// empty result as a desktop without a focused window.
WindowClass sway_focused_window(const std::string& socket) {
    auto answer = compositor_ipc::exchange(socket, compositor_ipc::message(compositor_ipc::get_tree),
                                           &compositor_ipc::answer_size);
    if (!answer) {
        log::warn(kInjectLog, "Cannot ask sway for the focused window: {}", answer.error());
        return {};
    }
    return compositor_ipc::focused_in_sway_tree(std::string_view(*answer).substr(compositor_ipc::header_size));
}

}  // namespace app_lib::platform
