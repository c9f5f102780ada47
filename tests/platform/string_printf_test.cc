#include "platform/string_printf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StringPrintfTest, FormatsTextOfAnyLength) {
  EXPECT_EQ(platform::StringPrintf("%s returned %x", "Open", 0x80004005u), "Open returned 80004005");
  EXPECT_EQ(platform::StringPrintf("%s", ""), "");
  // Far beyond any buffer a caller might have guessed, and nothing is cut or left over.
  const std::string line(70000, 'x');
  EXPECT_EQ(platform::StringPrintf("[%s]", line.c_str()), "[" + line + "]");
}

}  // namespace
