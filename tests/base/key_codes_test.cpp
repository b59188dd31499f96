/*
 * Checks the two steps that turn a numeric key code into text for the user: keycode_to_id gives a
 * stable id, and id_to_label shortens that id for display. Codes without an entry still get an id,
 * made of "Unknown_" and the number, and ids without a shorter label come back unchanged, so
 * neither step can fail.
 */
#include "base/key_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app_lib::key_codes {
namespace {

TEST(KeyCodes, IdsOfCodes) {
    const std::vector<std::pair<std::uint16_t, std::string>> cases = {
        {0, "KeyA"},       {49, "Space"},      {55, "MetaLeft"},     {54, "MetaRight"},    {56, "ShiftLeft"},
        {58, "Alt"},       {61, "AltGr"},      {63, "Fn"},           {22, "Digit6"},       {23, "Digit5"},
        {50, "Backquote"}, {109, "F10"},       {122, "F1"},          {126, "ArrowUp"},     {71, "NumLock"},
        {92, "Numpad9"},   {10, "Unknown_10"}, {115, "Unknown_115"}, {127, "Unknown_127"}, {300, "Unknown_300"},
    };
    for (const auto& [code, id] : cases) EXPECT_EQ(keycode_to_id(code), id) << code;
}

TEST(KeyCodes, TableHas95EntriesAndExactlyTheListedGaps) {
    // The 32 gaps are listed in ascending order because the loop collects them that way and the
    // vectors are compared whole. A key added to the table must be removed here and the count of
    // 95 raised.
    const std::vector<int> gaps = {10, 52,  64,  66,  68,  70,  72,  73,  74,  77,  79,  80,  81,  90,  93,  94,
                                   95, 102, 104, 105, 106, 107, 108, 110, 112, 113, 114, 115, 116, 117, 119, 121};
    std::vector<int> unknown;
    for (int code = 0; code < 127; ++code) {
        if (keycode_to_id(static_cast<std::uint16_t>(code)).starts_with("Unknown_")) unknown.push_back(code);
    }
    EXPECT_EQ(unknown, gaps);
    EXPECT_EQ(127 - unknown.size(), 95u);
}

TEST(KeyCodes, Labels) {
    // The key and digit prefixes are removed only when exactly one letter or digit follows: "KeyA"
    // becomes "A", but "Keyboard" and "Digit10" stay whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ControlLeft", "Ctrl"},
        {"ControlRight", "Ctrl"},
        {"ShiftRight", "Shift"},
        {"Alt", "Option"},
        {"AltGr", "AltGr"},
        {"MetaLeft", "Cmd"},
        {"Fn", "fn"},
        {"KeyA", "A"},
        {"Digit0", "0"},
        {"ArrowLeft", "Left"},
        {"Backquote", "`"},
        {"BracketRight", "]"},
        {"Quote", "'"},
        {"Backslash", "\\"},
        {"IntlBackslash", "\\"},
        {"Slash", "/"},
        {"Space", "Space"},
        {"F5", "F5"},
        {"NumpadEnter", "NumpadEnter"},
        {"Unknown_115", "Unknown_115"},
        {"Keyboard", "Keyboard"},
        {"Digit10", "Digit10"},
        {"", ""},
    };
    for (const auto& [id, label] : cases) EXPECT_EQ(id_to_label(id), label) << id;
}

}  // namespace
}  // namespace app_lib::key_codes
