// Conversion between the program's UTF-8 strings and the UTF-16LE code units that strings carry
// on the wire and in device requests, without a terminator. Both directions reject ill-formed
// input (overlong or truncated UTF-8, encoded surrogates, unpaired UTF-16 surrogates) instead of
// replacing it.
// Thread-compatible: callers synchronise (pure functions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The number of UTF-16 code units `text` becomes; nothing when it is not well-formed UTF-8.
std::optional<size_t> Utf16Units(std::string_view text);

// Writes `text` as UTF-16LE into `out`.
// REQUIRES: Utf16Units(text) holds a value and out.size() == 2 * that value.
void WriteUtf16Le(std::string_view text, std::span<uint8_t> out);

// Converts UTF-16LE `bytes` to UTF-8, keeping at most `maxBytes` bytes of it and never ending
// inside a character. False, leaving *out as it was, when the byte count is odd or a surrogate
// is unpaired anywhere in the value.
bool ReadUtf16Le(std::span<const uint8_t> bytes, size_t maxBytes, std::string* out);

}  // namespace platform
