/*
 * Turns a hotkey written as key ids joined by "+" into two desktop spellings of the same shortcut.
 * Both public functions hand the text to one parser, which sorts the ids into modifiers and a
 * single key, and then differ only in how they write the modifiers out. Two constant tables hold
 * the irregular names, while letters, digits and function keys are worked out from the id's shape.
 * Nothing is kept between calls, and an id that fits neither table nor pattern fails the whole
 * conversion.
 */
#include "platform/portal/triggers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace app_lib::platform::portal {
namespace {

struct Name {
    std::string_view id;
    std::string_view name;
};

// A modifier by its portal name, and GNOME's.
struct Modifier {
    std::string_view portal;
    std::string_view gnome;
    // Lets the parser spot a modifier it already holds: ControlLeft and ControlRight both map to
    // the same value, so they compare equal.
    bool operator==(const Modifier&) const = default;
};

constexpr Modifier control{"CTRL", "<Control>"}, alt{"ALT", "<Alt>"}, shift{"SHIFT", "<Shift>"},
    logo{"LOGO", "<Super>"};

struct ModifierId {
    std::string_view id;
    Modifier modifier;
};

constexpr std::array modifiers{
    ModifierId{"ControlLeft", control}, ModifierId{"ControlRight", control}, ModifierId{"Alt", alt},
    ModifierId{"AltGr", alt},           ModifierId{"ShiftLeft", shift},      ModifierId{"ShiftRight", shift},
    ModifierId{"MetaLeft", logo},       ModifierId{"MetaRight", logo},
};

// The keys of base/key_codes.h that xkb names; letters and digits follow a rule.
constexpr std::array keys{
    Name{"Space", "space"},
    Name{"Enter", "Return"},
    Name{"Tab", "Tab"},
    Name{"Backspace", "BackSpace"},
    Name{"Escape", "Escape"},
    Name{"CapsLock", "Caps_Lock"},
    Name{"Equal", "equal"},
    Name{"Minus", "minus"},
    Name{"BracketLeft", "bracketleft"},
    Name{"BracketRight", "bracketright"},
    Name{"Quote", "apostrophe"},
    Name{"Semicolon", "semicolon"},
    Name{"Backslash", "backslash"},
    Name{"Comma", "comma"},
    Name{"Slash", "slash"},
    Name{"Period", "period"},
    Name{"Backquote", "grave"},
    Name{"ArrowLeft", "Left"},
    Name{"ArrowRight", "Right"},
    Name{"ArrowUp", "Up"},
    Name{"ArrowDown", "Down"},
    Name{"NumLock", "Num_Lock"},
    Name{"NumpadDecimal", "KP_Decimal"},
    Name{"NumpadMultiply", "KP_Multiply"},
    Name{"NumpadAdd", "KP_Add"},
    Name{"NumpadSubtract", "KP_Subtract"},
    Name{"NumpadDivide", "KP_Divide"},
    Name{"NumpadEnter", "KP_Enter"},
};

// The returned view points at a string literal in the table, so it stays valid after the id it was
// looked up with is gone.
std::optional<std::string_view> find_key(std::string_view id) {
    for (const Name& entry : keys) {
        if (entry.id == id) return entry.name;
    }
    return std::nullopt;
}

std::optional<Modifier> find_modifier(std::string_view id) {
    for (const ModifierId& entry : modifiers) {
        if (entry.id == id) return entry.modifier;
    }
    return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Tries the table first, then the patterns: "KeyA" gives "a", "Digit5" gives "5", "Numpad7" gives
// "KP_7". Each pattern checks the length before it indexes into the id, so a short or empty id
// falls through to null.
std::optional<std::string> key_name(std::string_view id) {
    if (auto name = find_key(id)) return std::string(*name);
    if (id.size() == 4 && id.starts_with("Key") && id[3] >= 'A' && id[3] <= 'Z') {
        return std::string(1, static_cast<char>(id[3] - 'A' + 'a'));
    }
    if (id.size() == 6 && id.starts_with("Digit") && is_digit(id[5])) return std::string(1, id[5]);
    if (id.size() == 7 && id.starts_with("Numpad") && is_digit(id[6])) return fmt::format("KP_{}", id[6]);
    // At most two digits reach stoi, so it can neither throw nor overflow. F1 to F12 pass through
    // unchanged; F0 or F13 gives null.
    if (id.size() >= 2 && id.size() <= 3 && id[0] == 'F' && std::all_of(id.begin() + 1, id.end(), is_digit)) {
        const int number = std::stoi(std::string(id.substr(1)));
        if (number >= 1 && number <= 12) return std::string(id);
    }
    return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// A combination's modifiers, each once and in their order, and its one key.
struct Parsed {
    std::vector<Modifier> modifiers;
    std::string key;
};

// Splits at "+" and classifies each piece, modifiers first. The key may stand anywhere:
// "Space+MetaLeft" parses the same as "MetaLeft+Space".
Result<Parsed> parse(std::string_view combination) {
    Parsed parsed;
    std::optional<std::string> key;
    std::size_t start = 0;
    // The "<=" gives the text after a final "+" its own turn: "ControlLeft+" yields an empty id,
    // which is no key and fails. An empty combination fails the same way.
    while (start <= combination.size()) {
        // Without a further "+", find returns npos; the minimum turns that into the end of the
        // text, and start then moves past it and ends the loop.
        const std::size_t plus = std::min(combination.find('+', start), combination.size());
        const std::string_view id = trimmed(combination.substr(start, plus - start));
        start = plus + 1;
        if (auto modifier = find_modifier(id)) {
            if (std::find(parsed.modifiers.begin(), parsed.modifiers.end(), *modifier) == parsed.modifiers.end())
                parsed.modifiers.push_back(*modifier);
            continue;
        }
        auto name = key_name(id);
        if (!name) return fail(fmt::format("The key \"{}\" cannot be part of a desktop shortcut", id));
        // The same key given twice is accepted; only a different second key fails.
        if (key && *key != *name) {
            return fail(fmt::format("A desktop shortcut takes one key besides its modifiers, not \"{}\"",
                                    std::string(combination)));
        }
        key = std::move(*name);
    }
    if (!key)
        return fail(fmt::format("A desktop shortcut needs a key besides its modifiers, \"{}\" has none",
                                std::string(combination)));
    parsed.key = std::move(*key);
    return parsed;
}

}  // namespace

// Writes the key last whatever its place in the input: "ControlRight+AltGr+Digit5" gives
// "CTRL+ALT+5".
Result<std::string> preferred_trigger(std::string_view combination) {
    auto parsed = parse(combination);
    if (!parsed) return fail(parsed.error());
    std::string trigger;
    for (const Modifier& modifier : parsed->modifiers) trigger += fmt::format("{}+", modifier.portal);
    return trigger + parsed->key;
}

// Needs no separator, as the angle brackets delimit the modifiers: "ControlRight+AltGr+Digit5"
// gives "<Control><Alt>5".
Result<std::string> gnome_accelerator(std::string_view combination) {
    auto parsed = parse(combination);
    if (!parsed) return fail(parsed.error());
    std::string accelerator;
    for (const Modifier& modifier : parsed->modifiers) accelerator += modifier.gnome;
    return accelerator + parsed->key;
}

}  // namespace app_lib::platform::portal
