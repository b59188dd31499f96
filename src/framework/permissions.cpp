/*
 * Decides whether a window's page may call a framework operation. A table of services and their
 * commands is flattened once into a set of full keys, and each request is then an exact lookup in
 * that set after a check of the window's label. Both accepted windows share the same grants. A
 * grant only lets a call through: run_plugin may still answer that the operation is not available.
 */
#include "framework/permissions.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

namespace app_lib::framework {

namespace {

// One row of the grant table; the views point at string literals, so nothing here owns text. The
// table's size is part of its type: a row added without raising the count does not compile, while
// a count set too high only adds an empty row that yields no keys.
struct ServiceGrants {
    std::string_view service;
    std::vector<std::string_view> commands;
};

// The one capability: local pages of `overlay` and `settings`, allow entries only.
const std::array<ServiceGrants, 15> kGrants{{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "framework_version", "version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"log", {"log"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "theme",
      "title",
      "close",
      "hide",
      "minimize",
      "set_focus",
      "set_ignore_cursor_events",
      "set_position",
      "set_size",
      "show",
      "start_dragging",
      "toggle_maximize"}},
}};

// Built on the first call and only read afterwards; the initialisation of a local static is
// thread-safe, so callers need no lock.
const std::unordered_set<std::string>& granted_keys() {
    static const std::unordered_set<std::string> keys = [] {
        std::unordered_set<std::string> out;
        for (const auto& grants : kGrants) {
            for (auto command : grants.commands) {
                // The key must have exactly the form the pages send: service "dialog" with command
                // "ask" gives "plugin:dialog|ask".
                out.insert("plugin:" + std::string(grants.service) + "|" + std::string(command));
            }
        }
        return out;
    }();
    return keys;
}

}  // namespace

bool is_allowed(std::string_view window_label, std::string_view key) {
    // Labels are compared exactly, case included, so an unknown or empty label is refused before
    // the key is looked at.
    if (window_label != "overlay" && window_label != "settings") return false;
    return granted_keys().contains(std::string(key));
}

}  // namespace app_lib::framework
