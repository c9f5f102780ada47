// Numbers typed by people: in control codes, engine commands and registry values, a number is
// decimal, or hexadecimal after "0x". A leading 0 is an ordinary decimal digit, never octal, so
// that "010" is ten wherever it is typed.
// Safe for concurrent use: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The whole of `text` as an unsigned 32-bit number; nothing for an empty text, a sign, white
// space, a stray character or a value above 0xFFFFFFFF.
std::optional<uint32_t> ParseU32(std::string_view text);

}  // namespace platform
