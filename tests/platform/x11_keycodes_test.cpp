#include "platform/x11/keycodes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/key_codes.h"

namespace app_lib::platform {
namespace {

// X keycodes are physical keys, so the default hotkey means left Super + left Shift + Space.
TEST(X11Keycodes, PhysicalKeysMapToTheirCodes) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {133, "MetaLeft"},    {134, "MetaRight"},    {50, "ShiftLeft"}, {62, "ShiftRight"},
        {65, "Space"},        {38, "KeyA"},          {24, "KeyQ"},      {52, "KeyZ"},
        {10, "Digit1"},       {19, "Digit0"},        {64, "Alt"},       {108, "AltGr"},
        {37, "ControlLeft"},  {105, "ControlRight"}, {66, "CapsLock"},  {49, "Backquote"},
        {67, "F1"},           {76, "F10"},           {96, "F12"},       {111, "ArrowUp"},
        {104, "NumpadEnter"}, {90, "Numpad0"},       {36, "Enter"},     {9, "Escape"},
        {110, "Unknown_115"},  // Home has a code but no id
        {94, "Unknown_10"},    // the extra ISO key
        {107, "Unknown_363"},  // Print has no counterpart: 256 + keycode
    };
    for (const auto& [x, id] : cases) EXPECT_EQ(key_codes::keycode_to_id(keycode_from_x11(x)), id) << x;
}

}  // namespace
}  // namespace app_lib::platform
