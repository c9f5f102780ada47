// Byte strings written out by hand in the tests: "32 40 34 00" -> {0x32, 0x40, 0x34, 0x00}.
// Thread-compatible: callers synchronise (a pure function).
#pragma once

#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/assert.h"

namespace testmsg {

// Hex digit pairs; spaces between them are ignored.
inline std::vector<uint8_t> Hex(std::string_view text) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    TREVEL_ASSERT_F(std::isxdigit(static_cast<unsigned char>(c)), "'%c' in \"%.*s\"", c,
                    static_cast<int>(text.size()), text.data());
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  TREVEL_ASSERT_F(high < 0, "odd number of digits in \"%.*s\"", static_cast<int>(text.size()),
                  text.data());
  return bytes;
}

}  // namespace testmsg
