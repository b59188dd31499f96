// The focused window read from the compositors' IPC answers (trimmed from real ones).
#include <string>

#include <gtest/gtest.h>

#include "platform/compositor_ipc/focused_window.h"

namespace app_lib::platform::compositor_ipc {
namespace {

// A sway tree: the scratchpad's output, then one output whose workspace holds a tiled foot, a
// floating window and an XWayland xterm; `focus` names the node that has the focus.
std::string sway_tree(const std::string& focus) {
    // Returns the bare words true or false, to be spliced into the JSON without quotes. A focus
    // value matching none of the names would leave the tree without a focused node.
    auto focused = [&](const char* name) { return std::string(focus == name ? "true" : "false"); };
    // Native Wayland windows carry an app_id. The XWayland one has null there and keeps its names
    // in window_properties, so both sources are covered.
    return R"({"id": 1, "type": "root", "name": "root", "focused": )" + focused("root") + R"(, "nodes": [
  {"id": 2147483647, "type": "output", "name": "__i3", "focused": false, "nodes": [
    {"id": 2147483646, "type": "workspace", "name": "__i3_scratch", "focused": false, "nodes": [],
     "floating_nodes": []}], "floating_nodes": []},
  {"id": 3, "type": "output", "name": "HEADLESS-1", "focused": false, "nodes": [
    {"id": 4, "type": "workspace", "name": "1", "focused": )" +
           focused("workspace") + R"(, "nodes": [
      {"id": 5, "type": "con", "name": "foot", "focused": )" +
           focused("foot") + R"(, "app_id": "foot",
       "shell": "xdg_shell", "nodes": [], "floating_nodes": []},
      {"id": 6, "type": "con", "name": "myxterm", "focused": )" +
           focused("xterm") + R"(, "app_id": null,
       "shell": "xwayland", "window_properties": {"class": "XTerm", "instance": "xterm", "title": "xterm"},
       "nodes": [], "floating_nodes": []}],
     "floating_nodes": [
      {"id": 7, "type": "floating_con", "name": "Console", "focused": )" +
           focused("floating") + R"(,
       "app_id": "org.gnome.Console", "nodes": [], "floating_nodes": []}]}],
   "floating_nodes": []}]})";
}

// An app_id fills both instance and name, while an X11 window supplies them separately ("xterm"
// and "XTerm"). Focus on a workspace or the root means that no window has it, and the result is
// empty.
TEST(CompositorIpc, FindsTheFocusedWindowInSwaysTree) {
    struct Case {
        const char* focus;
        WindowClass expected;
    };
    // The "floating" case is found only if the search descends into floating_nodes as well as
    // nodes.
    for (const Case& c :
         {Case{"foot", {"foot", "foot"}}, Case{"xterm", {"xterm", "XTerm"}},
          Case{"floating", {"org.gnome.Console", "org.gnome.Console"}}, Case{"workspace", {}}, Case{"root", {}}}) {
        const WindowClass found = focused_in_sway_tree(sway_tree(c.focus));
        EXPECT_EQ(found.instance, c.expected.instance) << c.focus;
        EXPECT_EQ(found.name, c.expected.name) << c.focus;
    }
    // Bad input must give an empty result and not an exception, including valid JSON of the wrong
    // shape: a list at the top, a number for nodes. In the last one "yes" is a string, not true,
    // so its app_id must not be taken.
    for (const char* broken : {"", "not json", "[]", R"({"nodes": 3})", R"({"focused": "yes", "app_id": "foot"})"}) {
        const WindowClass found = focused_in_sway_tree(broken);
        EXPECT_TRUE(found.instance.empty() && found.name.empty()) << broken;
    }
}

// The single class value fills both instance and name.
TEST(CompositorIpc, ReadsHyprlandsActiveWindow) {
    const WindowClass kitty = hyprland_active_window(
        R"({"address": "0x55d1", "mapped": true, "class": "kitty", "title": "~", "initialClass": "kitty",
            "xwayland": false, "pid": 1234})");
    EXPECT_EQ(kitty.instance, "kitty");
    EXPECT_EQ(kitty.name, "kitty");
    // A missing class, an answer that is not JSON and a class that is not a string are all read as
    // no window.
    for (const char* none : {"{}", "Invalid", R"({"class": 5})"}) {
        EXPECT_EQ(hyprland_active_window(none).name, "") << none;
    }
}

}  // namespace
}  // namespace app_lib::platform::compositor_ipc
