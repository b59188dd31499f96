/*
 * Checks that parse_decimal accepts a string only when all of it is a decimal number that fits the
 * requested type, and gives nullopt otherwise.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/decimal.h"

namespace app_lib {
namespace {

TEST(ParseDecimal, TakesOnlyAWholeNumberInRange) {
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
        {"0", 0},
        {"65535", 65535},
        {"007", 7},
        {"", std::nullopt},
        {"65536", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1x", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_decimal<std::uint16_t>(text), value) << text;
    // A minus sign is refused for the unsigned type but taken for int, where "-0" is plain 0.
    EXPECT_EQ(parse_decimal<int>("-0"), 0);
    EXPECT_EQ(parse_decimal<int>("-12"), -12);
}

}  // namespace
}  // namespace app_lib
