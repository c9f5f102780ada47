/*
 * Runs a table of texts through platform::ParseU32, which must give the value of a plain decimal
 * or 0x number that fits 32 bits and no value for anything else in the table.
 */
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

struct Case {
  std::string_view text;
  std::optional<uint32_t> value;
};

// 4294967295 is the largest value that fits, so 4294967296 is refused rather than wrapped to 0.
constexpr Case kCases[] = {
    {"0", 0u},
    {"10", 10u},
    {"010", 10u},  // never octal
    {"08", 8u},
    {"0x10", 16u},
    {"0X1f", 31u},
    {"0x010", 16u},
    {"4294967295", 0xFFFFFFFFu},
    {"0xFFFFFFFF", 0xFFFFFFFFu},
    {"4294967296", std::nullopt},
    {"0x100000000", std::nullopt},
    {"", std::nullopt},
    {"0x", std::nullopt},
    {"-1", std::nullopt},
    {"+1", std::nullopt},
    {" 1", std::nullopt},
    {"1 ", std::nullopt},
    {"12a", std::nullopt},
    {"0x-1", std::nullopt},
    {"0x+1", std::nullopt},
    {"0b1", std::nullopt},
};

TEST(NumberTextTest, DecimalOrHexWithoutOctal) {
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::ParseU32(c.text), c.value) << "\"" << c.text << "\"";
  }
}

}  // namespace
