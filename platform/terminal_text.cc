/*
 * Turns arbitrary bytes into text that cannot drive a terminal: control characters and invalid
 * UTF-8 become visible escapes, and other characters pass unchanged. The public functions share
 * AppendSafe, which advances by the sequence length that SequenceLength measures.
 */
#include "platform/terminal_text.h"

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(uint8_t byte, std::string* out) {
  out->push_back(kHexDigits[byte >> 4]);
  out->push_back(kHexDigits[byte & 0xF]);
}

// The length of the valid UTF-8 sequence at `at` (overlong forms, surrogates and code points past
// U+10FFFF are not valid), or 0.
size_t SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
  // them may lead.
  const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  const uint8_t second = byte(1);
  // The second byte settles what the lead leaves open: ED A0 80 would be the surrogate U+D800, and
  // E0 80 80 an overlong zero.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
    return 0;
  }
  return length;
}

// Appends `text` made safe; with `quoting`, a quote or backslash gets a backslash before it.
void AppendSafe(std::string_view text, bool quoting, std::string* out) {
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<uint8_t>(text[at]);
    const size_t length = SequenceLength(text, at);
    // Only one byte is consumed, so a broken sequence cannot swallow what follows: E2 41 gives
    // \xe2A.
    if (length == 0 || c < 0x20 || c == 0x7F) {
      out->append("\\x");
      AppendHex(c, out);
      ++at;
    } else if (c == 0xC2 && static_cast<uint8_t>(text[at + 1]) < 0xA0) {
      out->append("\\u00");
      AppendHex(static_cast<uint8_t>(text[at + 1]), out);
      at += 2;
    } else {
      if (quoting && (c == '"' || c == '\\')) out->push_back('\\');
      out->append(text.substr(at, length));
      at += length;
    }
  }
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendSafe(text, false, &out);
  return out;
}

std::string TerminalSafeLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // With "a\n" the second pass starts at the text's size and appends nothing, so the final newline
  // is kept and none is added.
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    AppendSafe(text.substr(at, end - at), false, &out);
    if (end < text.size()) out.push_back('\n');
    at = end + 1;
  }
  return out;
}

std::string TerminalQuoted(std::string_view text) {
  std::string out = "\"";
  AppendSafe(text, true, &out);
  return out + "\"";
}

}  // namespace platform
