/*
 * Turns a hotkey's key ids into sway bindsym lines, and the sender's path into a shell command for
 * a toggle shortcut. sway_bindings parses the hotkey, sway_keys puts the modifiers before the
 * other keys and gives both sway's names, and shell_word makes the path one shell word. The press
 * and release lines share the same key text and command, and differ in flag and action. A key
 * without a name ends the work with an error before a line is built.
 */
#include "hotkey/compositor_bindings.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/instance_socket.h"
#include "base/key_codes.h"
#include "hotkey/service.h"

namespace app_lib::hotkey {
namespace {

// sway's modifier names, in the order the lines list them, and each modifier's own key name for a
// combination of modifiers only (whose last modifier is then named as the key).
struct Modifier {
    std::string_view id;
    std::string_view mask;
    std::string_view key;
};
// The order of the rows matters twice: it is the order of the modifiers in the text, and it
// decides which one becomes the key when nothing else is held. Left and right rows share a mask
// because sway's modifier names do not tell the sides apart.
constexpr std::array<Modifier, 8> kModifiers = {{
    {"MetaLeft", "Mod4", "Super_L"},
    {"MetaRight", "Mod4", "Super_R"},
    {"ControlLeft", "Ctrl", "Control_L"},
    {"ControlRight", "Ctrl", "Control_R"},
    {"Alt", "Mod1", "Alt_L"},
    {"AltGr", "Mod5", "ISO_Level3_Shift"},
    {"ShiftLeft", "Shift", "Shift_L"},
    {"ShiftRight", "Shift", "Shift_R"},
}};

// The xkb key names of the other ids.
std::optional<std::string> key_name(std::string_view id) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 34> names = {{
        {"Space", "space"},
        {"Enter", "Return"},
        {"Tab", "Tab"},
        {"Backspace", "BackSpace"},
        {"Escape", "Escape"},
        {"CapsLock", "Caps_Lock"},
        {"Minus", "minus"},
        {"Equal", "equal"},
        {"BracketLeft", "bracketleft"},
        {"BracketRight", "bracketright"},
        {"Backslash", "backslash"},
        {"Semicolon", "semicolon"},
        {"Quote", "apostrophe"},
        {"Comma", "comma"},
        {"Period", "period"},
        {"Slash", "slash"},
        {"Backquote", "grave"},
        {"ArrowUp", "Up"},
        {"ArrowDown", "Down"},
        {"ArrowLeft", "Left"},
        {"ArrowRight", "Right"},
        {"NumpadDecimal", "KP_Decimal"},
        {"NumpadMultiply", "KP_Multiply"},
        {"NumpadAdd", "KP_Add"},
        {"NumpadSubtract", "KP_Subtract"},
        {"NumpadDivide", "KP_Divide"},
        {"NumpadEnter", "KP_Enter"},
        {"NumLock", "Num_Lock"},
        {"Unknown_115", "Home"},
        {"Unknown_119", "End"},
        {"Unknown_116", "Prior"},
        {"Unknown_121", "Next"},
        {"Unknown_117", "Delete"},
        {"Unknown_114", "Insert"},
    }};
    for (const auto& [from, to] : names) {
        if (from == id) return std::string(to);
    }
    // The regular ids follow a pattern: KeyQ gives q, Digit7 gives 7, Numpad7 gives KP_7 and F12
    // stays F12.
    if (id.size() == 4 && id.starts_with("Key")) return std::string(1, static_cast<char>(id[3] - 'A' + 'a'));
    if (id.size() == 6 && id.starts_with("Digit")) return std::string(id.substr(5));
    if (id.starts_with("Numpad") && id.size() == 7) return fmt::format("KP_{}", id.substr(6));
    // The lower bound on the length keeps out a bare F, which all_of would accept because it is
    // true for an empty range.
    if (id.starts_with('F') && id.size() <= 3 && id.size() >= 2 &&
        std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::string(id);
    }
    return std::nullopt;
}

// Points into kModifiers, or is null for an id that is not a modifier.
const Modifier* modifier(std::string_view id) {
    auto found = std::find_if(kModifiers.begin(), kModifiers.end(), [id](const Modifier& m) { return m.id == id; });
    return found == kModifiers.end() ? nullptr : &*found;
}

// sway's key text for the combination: the modifiers' names, then the other keys' names.
Result<std::string> sway_keys(const Combination& combination) {
    std::vector<std::string> keys;
    for (const auto& id : combination) {
        // Modifiers are left for the passes below, which take them in table order.
        if (modifier(id)) continue;
        auto name = key_name(id);
        if (!name) {
            return fail(fmt::format("sway has no name for the key {}: choose a hotkey without it",
                                    id.empty() ? std::string("(empty)") : key_codes::id_to_label(id)));
        }
        keys.push_back(std::move(*name));
    }
    // A combination of modifiers only names its last modifier as the key, held with the others.
    const Modifier* as_key = nullptr;
    if (keys.empty()) {
        // The last match in table order wins, whatever order the user typed. ControlLeft with
        // ShiftLeft makes Shift_L the key and gives Ctrl+Shift_L.
        for (const Modifier& m : kModifiers) {
            if (combination.contains(m.id)) as_key = &m;
        }
        if (as_key) keys.emplace_back(as_key->key);
    }
    std::vector<std::string_view> masks;
    for (const Modifier& m : kModifiers) {
        // Compares addresses, so only the row used as the key is left out. MetaLeft with MetaRight
        // still gives Mod4+Super_R.
        if (&m == as_key || !combination.contains(m.id)) continue;
        // Each mask is listed once: ControlLeft, ControlRight and KeyA together give Ctrl+a.
        if (std::find(masks.begin(), masks.end(), m.mask) == masks.end()) masks.push_back(m.mask);
    }
    std::vector<std::string> parts(masks.begin(), masks.end());
    parts.insert(parts.end(), keys.begin(), keys.end());
    return fmt::format("{}", fmt::join(parts, "+"));
}

}  // namespace

std::string shell_word(std::string_view text) {
    // Empty text counts as unsafe: unquoted it would vanish from the command line, while quoted it
    // stays a word of its own.
    const bool safe = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._+-=:,@%").find(c) != std::string_view::npos;
    });
    if (safe) return std::string(text);
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Result<std::vector<std::string>> sway_bindings(std::string_view hotkey, std::string_view sender) {
    auto keys = sway_keys(parse_hotkey(hotkey));
    if (!keys) return fail(keys.error());
    const std::string command = shell_word(sender);
    constexpr auto& actions = instance_socket::hotkey_actions;
    // Ties the indexes to the names: if the table is reordered, the build stops instead of binding
    // the press to another action.
    static_assert(actions[0].name == "press" && actions[1].name == "release");
    // For MetaLeft+Space and the sender /usr/bin/send, the first line is bindsym --no-repeat
    // Mod4+space exec /usr/bin/send press. Key repeat must stay off, since Hold takes a press
    // while held as a lost release and would restart the hold each time.
    return std::vector<std::string>{fmt::format("bindsym --no-repeat {} exec {} {}", *keys, command, actions[0].name),
                                    fmt::format("bindsym --release {} exec {} {}", *keys, command, actions[1].name)};
}

std::string toggle_command(std::string_view sender) {
    constexpr auto& actions = instance_socket::hotkey_actions;
    static_assert(actions[2].name == "toggle");
    return fmt::format("{} {}", shell_word(sender), actions[2].name);
}

}  // namespace app_lib::hotkey
