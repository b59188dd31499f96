#include "platform/x11/keycodes.h"

#include <array>
#include <utility>

namespace app_lib::platform {
namespace {

constexpr std::uint16_t kNoCounterpart = 0xFFFF;
constexpr std::uint32_t kFirstUnmatchedCode = 256;

// X keycodes (evdev numbering: the kernel's key number plus 8) to key codes, by physical key.
constexpr std::array<std::uint16_t, 256> make_x11_table() {
    std::array<std::uint16_t, 256> t{};
    for (auto& c : t) c = kNoCounterpart;
    // clang-format off
    constexpr std::pair<std::uint8_t, std::uint16_t> entries[] = {
        {9, 53},                                                        // Escape
        {10, 18}, {11, 19}, {12, 20}, {13, 21}, {14, 23}, {15, 22},     // 1 2 3 4 5 6
        {16, 26}, {17, 28}, {18, 25}, {19, 29},                         // 7 8 9 0
        {20, 27}, {21, 24}, {22, 51}, {23, 48},                         // - = Backspace Tab
        {24, 12}, {25, 13}, {26, 14}, {27, 15}, {28, 17}, {29, 16},     // Q W E R T Y
        {30, 32}, {31, 34}, {32, 31}, {33, 35}, {34, 33}, {35, 30},     // U I O P [ ]
        {36, 36}, {37, 59},                                             // Enter, left Control
        {38, 0}, {39, 1}, {40, 2}, {41, 3}, {42, 5}, {43, 4},           // A S D F G H
        {44, 38}, {45, 40}, {46, 37}, {47, 41}, {48, 39}, {49, 50},     // J K L ; ' `
        {50, 56}, {51, 42},                                             // left Shift, backslash
        {52, 6}, {53, 7}, {54, 8}, {55, 9}, {56, 11}, {57, 45}, {58, 46},  // Z X C V B N M
        {59, 43}, {60, 47}, {61, 44}, {62, 60},                         // , . / right Shift
        {63, 67}, {64, 58}, {65, 49}, {66, 57},                         // KP* left Alt Space Caps
        {67, 122}, {68, 120}, {69, 99}, {70, 118}, {71, 96},            // F1..F5
        {72, 97}, {73, 98}, {74, 100}, {75, 101}, {76, 109},            // F6..F10
        {77, 71},                                                       // Num Lock
        {79, 89}, {80, 91}, {81, 92}, {82, 78},                         // KP7 KP8 KP9 KP-
        {83, 86}, {84, 87}, {85, 88}, {86, 69},                         // KP4 KP5 KP6 KP+
        {87, 83}, {88, 84}, {89, 85}, {90, 82}, {91, 65},               // KP1 KP2 KP3 KP0 KP.
        {94, 10},                                                       // the extra ISO key
        {95, 103}, {96, 111},                                           // F11 F12
        {104, 76}, {105, 62}, {106, 75}, {108, 61},                     // KPEnter RCtrl KP/ RAlt
        {110, 115}, {111, 126}, {112, 116}, {113, 123}, {114, 124},     // Home Up PgUp Left Right
        {115, 119}, {116, 125}, {117, 121}, {118, 114}, {119, 117},     // End Down PgDn Ins Del
        {125, 81},                                                      // KP=
        {133, 55}, {134, 54}, {135, 110},                               // left/right Super, Menu
        {191, 105}, {192, 107}, {193, 113}, {194, 106},                 // F13..F16
        {195, 64}, {196, 79}, {197, 80}, {198, 90},                     // F17..F20
    };
    // clang-format on
    for (const auto& [x, code] : entries) t[x] = code;
    return t;
}

constexpr auto kFromX11 = make_x11_table();

}  // namespace

std::uint16_t keycode_from_x11(std::uint32_t x_keycode) {
    if (x_keycode < kFromX11.size() && kFromX11[x_keycode] != kNoCounterpart) return kFromX11[x_keycode];
    return static_cast<std::uint16_t>(kFirstUnmatchedCode + (x_keycode & 0xFFFF));
}

}  // namespace app_lib::platform
