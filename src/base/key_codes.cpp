/*
 * Translates numeric key codes to textual key ids and back, and turns ids into short labels for
 * display. One table built at compile time serves both directions: a code indexes it directly,
 * while an id is found by scanning it. Codes without an entry get an id that carries the number,
 * which the reverse lookup accepts only in exactly that form. Labels are derived from the id alone
 * and cannot be turned back, since left and right modifiers can share one.
 */
#include "base/key_codes.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/decimal.h"

namespace app_lib::key_codes {
namespace {

// One more than the highest code listed, 126. An entry with a larger code needs a larger size,
// otherwise the compile-time build of the table fails.
constexpr std::uint16_t kTableSize = 127;

constexpr std::array<const char*, kTableSize> make_id_table() {
    // Slots without an entry stay null, for example code 10, and both lookups test for that.
    std::array<const char*, kTableSize> t{};
    // clang-format off
    constexpr std::pair<std::uint16_t, const char*> entries[] = {
        // letters
        {0, "KeyA"}, {1, "KeyS"}, {2, "KeyD"}, {3, "KeyF"}, {4, "KeyH"}, {5, "KeyG"}, {6, "KeyZ"},
        {7, "KeyX"}, {8, "KeyC"}, {9, "KeyV"}, {11, "KeyB"}, {12, "KeyQ"}, {13, "KeyW"},
        {14, "KeyE"}, {15, "KeyR"}, {16, "KeyY"}, {17, "KeyT"}, {31, "KeyO"}, {32, "KeyU"},
        {34, "KeyI"}, {35, "KeyP"}, {37, "KeyL"}, {38, "KeyJ"}, {40, "KeyK"}, {45, "KeyN"},
        {46, "KeyM"},
        // digits
        {18, "Digit1"}, {19, "Digit2"}, {20, "Digit3"}, {21, "Digit4"}, {22, "Digit6"},
        {23, "Digit5"}, {25, "Digit9"}, {26, "Digit7"}, {28, "Digit8"}, {29, "Digit0"},
        // punctuation
        {24, "Equal"}, {27, "Minus"}, {30, "BracketRight"}, {33, "BracketLeft"}, {39, "Quote"},
        {41, "Semicolon"}, {42, "Backslash"}, {43, "Comma"}, {44, "Slash"}, {47, "Period"},
        {50, "Backquote"},
        // whitespace and editing
        {36, "Enter"}, {48, "Tab"}, {49, "Space"}, {51, "Backspace"}, {53, "Escape"},
        // modifiers
        {54, "MetaRight"}, {55, "MetaLeft"}, {56, "ShiftLeft"}, {57, "CapsLock"}, {58, "Alt"},
        {59, "ControlLeft"}, {60, "ShiftRight"}, {61, "AltGr"}, {62, "ControlRight"}, {63, "Fn"},
        // function keys
        {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"}, {97, "F6"}, {98, "F7"},
        {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
        // arrows
        {123, "ArrowLeft"}, {124, "ArrowRight"}, {125, "ArrowDown"}, {126, "ArrowUp"},
        // numeric keypad
        {65, "NumpadDecimal"}, {67, "NumpadMultiply"}, {69, "NumpadAdd"}, {71, "NumLock"},
        {75, "NumpadDivide"}, {76, "NumpadEnter"}, {78, "NumpadSubtract"}, {82, "Numpad0"},
        {83, "Numpad1"}, {84, "Numpad2"}, {85, "Numpad3"}, {86, "Numpad4"}, {87, "Numpad5"},
        {88, "Numpad6"}, {89, "Numpad7"}, {91, "Numpad8"}, {92, "Numpad9"},
    };
    // clang-format on
    for (const auto& [code, id] : entries) t[code] = id;
    return t;
}

constexpr auto kIds = make_id_table();

}  // namespace

std::string keycode_to_id(std::uint16_t code) {
    // The range test must come first, as any 16-bit code may be passed in. Code 10 falls in a gap
    // and 200 lies past the end, giving "Unknown_10" and "Unknown_200".
    if (code < kTableSize && kIds[code] != nullptr) return kIds[code];
    return fmt::format("Unknown_{}", code);
}

std::optional<std::uint16_t> id_to_keycode(std::string_view id) {
    for (std::uint16_t code = 0; code < kTableSize; ++code)
        if (kIds[code] != nullptr && id == kIds[code]) return code;
    constexpr std::string_view unknown = "Unknown_";
    if (!id.starts_with(unknown)) return std::nullopt;
    const std::string_view digits = id.substr(unknown.size());
    const auto value = parse_decimal<unsigned>(digits);
    // Formatting the number again and comparing admits only ids that keycode_to_id itself
    // produces. "Unknown_0" is refused because code 0 is "KeyA", and "Unknown_010" because leading
    // zeros are not written. The limit is tested before the cast, which would wrap 65546 to 10.
    if (!value || *value > 0xFFFF || keycode_to_id(static_cast<std::uint16_t>(*value)) != id) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// Tries modifiers, then letters and digits by their prefix, then symbols. The result is plain text
// with no error case, so an unrecognised id is still displayable.
std::string id_to_label(std::string_view id) {
    // clang-format off
    constexpr std::pair<std::string_view, std::string_view> named[] = {
        {"ControlLeft", "Ctrl"}, {"ControlRight", "Ctrl"}, {"ShiftLeft", "Shift"},
        {"ShiftRight", "Shift"}, {"Alt", "Option"},        {"AltGr", "AltGr"},
        {"MetaLeft", "Cmd"},     {"MetaRight", "Cmd"},     {"Fn", "fn"},
    };
    // These ids need not have a code: "IntlBackslash" gets a label although the table above does
    // not contain it.
    constexpr std::pair<std::string_view, std::string_view> symbols[] = {
        {"ArrowUp", "Up"},     {"ArrowDown", "Down"},     {"ArrowLeft", "Left"},
        {"ArrowRight", "Right"}, {"Backquote", "`"},      {"Minus", "-"},
        {"Equal", "="},        {"BracketLeft", "["},      {"BracketRight", "]"},
        {"Semicolon", ";"},    {"Quote", "'"},            {"Backslash", "\\"},
        {"IntlBackslash", "\\"}, {"Comma", ","},          {"Period", "."},
        {"Slash", "/"},
    };
    // clang-format on
    for (const auto& [key, label] : named)
        if (id == key) return std::string(label);
    // The exact length ensures that a single character follows the prefix, so "KeyA" becomes "A";
    // the next test does the same for "Digit1" and "1".
    if (id.size() == 4 && id.starts_with("Key")) return std::string(id.substr(3));
    if (id.size() == 6 && id.starts_with("Digit")) return std::string(id.substr(5));
    for (const auto& [key, label] : symbols)
        if (id == key) return std::string(label);
    // Ids such as "F1", "Space" or "Unknown_10" serve as their own label.
    return std::string(id);
}

}  // namespace app_lib::key_codes
