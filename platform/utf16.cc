#include "platform/utf16.h"

#include <algorithm>
#include <cstring>

#include "platform/assert.h"

namespace platform {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kSurrogateLast = 0xDFFF;

bool IsAscii(char c) { return static_cast<uint8_t>(c) < 0x80; }

bool IsSurrogate(char32_t c) { return c >= kSurrogateFirst && c <= kSurrogateLast; }

// The length of the sequence that `lead` opens and the bits it contributes; 0 for a byte that
// cannot open one (continuation bytes, C0, C1, F5-FF).
size_t SequenceLength(uint8_t lead, char32_t* bits) {
  if (lead < 0x80) { *bits = lead; return 1; }
  if (lead >= 0xC2 && lead <= 0xDF) { *bits = lead & 0x1Fu; return 2; }
  if (lead >= 0xE0 && lead <= 0xEF) { *bits = lead & 0x0Fu; return 3; }
  if (lead >= 0xF0 && lead <= 0xF4) { *bits = lead & 0x07u; return 4; }
  return 0;
}

// The smallest code point that needs a sequence of each length; anything below is overlong.
char32_t MinimumFor(size_t length) {
  switch (length) {
    case 2: return 0x80;
    case 3: return 0x800;
    case 4: return 0x10000;
    default: return 0;
  }
}

// Decodes the character at *pos and moves past it; nothing when it is ill-formed.
std::optional<char32_t> NextCodePoint(std::string_view text, size_t* pos) {
  char32_t c = 0;
  const size_t length = SequenceLength(static_cast<uint8_t>(text[*pos]), &c);
  if (length == 0 || length > text.size() - *pos) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t next = static_cast<uint8_t>(text[*pos + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3Fu);
  }
  if (c < MinimumFor(length) || c > kMaxCodePoint || IsSurrogate(c)) return std::nullopt;
  *pos += length;
  return c;
}

size_t UnitsOf(char32_t c) { return c >= 0x10000 ? 2 : 1; }

void PutUnit(char16_t unit, uint8_t* at) {
  at[0] = static_cast<uint8_t>(unit & 0xFF);
  at[1] = static_cast<uint8_t>(unit >> 8);
}

char16_t UnitAt(std::span<const uint8_t> bytes, size_t unit) {
  return static_cast<char16_t>(bytes[2 * unit] | (bytes[2 * unit + 1] << 8));
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

size_t Utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Decodes the character at unit *pos and moves past it; nothing for an unpaired surrogate.
std::optional<char32_t> NextUtf16(std::span<const uint8_t> bytes, size_t* pos) {
  const size_t units = bytes.size() / 2;
  const char32_t first = UnitAt(bytes, (*pos)++);
  if (!IsSurrogate(first)) return first;
  if (first >= kLowSurrogateFirst || *pos == units) return std::nullopt;
  const char32_t second = UnitAt(bytes, *pos);
  if (second < kLowSurrogateFirst || second > kSurrogateLast) return std::nullopt;
  ++*pos;
  return 0x10000 + ((first - kSurrogateFirst) << 10) + (second - kLowSurrogateFirst);
}

bool AllAscii(std::string_view text) {
  uint8_t any = 0;
  for (char c : text) any |= static_cast<uint8_t>(c);
  return any < 0x80;
}

// Names are nearly always ASCII; these loops do for them what the general ones do, a unit at a
// time with nothing to decide.
void WriteAsciiAsUtf16Le(std::string_view text, std::span<uint8_t> out) {
  for (size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = static_cast<uint8_t>(text[i]);
    out[2 * i + 1] = 0;
  }
}

// Eight bytes (four units) at a time: a unit is ASCII when its low byte is below 0x80 and its
// high byte is zero, which the mask tests for all four at once.
bool IsAsciiUtf16Le(std::span<const uint8_t> bytes) {
  constexpr uint64_t kNotAscii = 0xFF80FF80FF80FF80ull;  // little-endian: low byte 0x80, high 0xFF
  const uint8_t* at = bytes.data();
  size_t left = bytes.size();
  uint64_t seen = 0;
  for (; left >= sizeof seen; left -= sizeof seen, at += sizeof seen) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    seen |= word;
  }
  for (; left >= 2; left -= 2, at += 2) seen |= static_cast<uint64_t>(at[0] | (at[1] << 8));
  return (seen & kNotAscii) == 0;
}

void ReadAsciiUtf16Le(std::span<const uint8_t> bytes, size_t maxBytes, std::string* out) {
  const size_t length = std::min(bytes.size() / 2, maxBytes);
  out->resize(length);
  char* to = out->data();
  const uint8_t* from = bytes.data();
  for (size_t i = 0; i < length; ++i) to[i] = static_cast<char>(from[2 * i]);
}

}  // namespace

std::optional<size_t> Utf16Units(std::string_view text) {
  if (AllAscii(text)) return text.size();
  size_t units = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (IsAscii(text[pos])) {  // names are nearly always ASCII: the short way
      ++pos;
      ++units;
      continue;
    }
    const std::optional<char32_t> c = NextCodePoint(text, &pos);
    if (!c) return std::nullopt;
    units += UnitsOf(*c);
  }
  return units;
}

void WriteUtf16Le(std::string_view text, std::span<uint8_t> out) {
  TREVEL_ASSERT_F(out.size() % 2 == 0, "odd size %zu", out.size());
  // Every character beyond ASCII takes more UTF-8 bytes than UTF-16 units, so a text that takes
  // as many units as it has bytes is all ASCII.
  if (out.size() == 2 * text.size()) {
    WriteAsciiAsUtf16Le(text, out);
    return;
  }
  size_t at = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (IsAscii(text[pos]) && at < out.size()) {
      PutUnit(static_cast<char16_t>(text[pos++]), &out[at]);
      at += 2;
      continue;
    }
    const std::optional<char32_t> c = NextCodePoint(text, &pos);
    TREVEL_ASSERT_F(c.has_value(), "ill-formed UTF-8 at byte %zu", pos);
    TREVEL_ASSERT_F(at + 2 * UnitsOf(*c) <= out.size(), "at=%zu size=%zu", at, out.size());
    if (UnitsOf(*c) == 1) {
      PutUnit(static_cast<char16_t>(*c), &out[at]);
    } else {
      const char32_t v = *c - 0x10000;
      PutUnit(static_cast<char16_t>(kSurrogateFirst + (v >> 10)), &out[at]);
      PutUnit(static_cast<char16_t>(kLowSurrogateFirst + (v & 0x3FF)), &out[at + 2]);
    }
    at += 2 * UnitsOf(*c);
  }
  TREVEL_ASSERT_F(at == out.size(), "wrote %zu of %zu bytes", at, out.size());
}

bool ReadUtf16Le(std::span<const uint8_t> bytes, size_t maxBytes, std::string* out) {
  if (bytes.size() % 2 != 0) return false;
  if (IsAsciiUtf16Le(bytes)) {
    ReadAsciiUtf16Le(bytes, maxBytes, out);
    return true;
  }
  std::string text;
  bool full = false;
  for (size_t pos = 0; pos < bytes.size() / 2;) {
    const std::optional<char32_t> c = NextUtf16(bytes, &pos);
    if (!c) return false;
    full = full || text.size() + Utf8Length(*c) > maxBytes;
    if (!full) AppendUtf8(*c, &text);
  }
  *out = std::move(text);
  return true;
}

}  // namespace platform
