// UTF-8 <-> UTF-16LE at the edge of the wire: ill-formed input in either direction is refused,
// never replaced, and cutting to a size never splits a character.
#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/wire/hex.h"

namespace {

using platform::ReadUtf16Le;
using platform::Utf16Units;
using platform::WriteUtf16Le;
using testmsg::Hex;

std::vector<uint8_t> Encoded(const std::string& text) {
  std::vector<uint8_t> out(2 * Utf16Units(text).value());
  WriteUtf16Le(text, out);
  return out;
}

TEST(Utf16, WellFormedTextBothWays) {
  const struct {
    const char* text;
    const char* wire;
  } cases[] = {
      {"", ""},
      {"PC1", "50 00 43 00 31 00"},
      {"\x7F", "7f 00"},
      {"\xC2\x80", "80 00"},                     // smallest two-byte character
      {"\xDF\xBF", "ff 07"},
      {"\xE0\xA0\x80", "00 08"},                 // smallest three-byte character
      {"\xEF\xBF\xBF", "ff ff"},
      {"\xED\x9F\xBF", "ff d7"},                 // just below the surrogates
      {"\xEE\x80\x80", "00 e0"},                 // just above them
      {"\xF0\x90\x80\x80", "00 d8 00 dc"},       // first supplementary character
      {"\xF4\x8F\xBF\xBF", "ff db ff df"},       // last character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(Encoded(c.text), Hex(c.wire));
    std::string back;
    ASSERT_TRUE(ReadUtf16Le(Hex(c.wire), 100, &back));
    EXPECT_EQ(back, c.text);
  }
}

TEST(Utf16, IllFormedUtf8IsRefused) {
  const char* const cases[] = {
      "\x80",                  // continuation without a lead
      "\xC0\x80",              // overlong NUL
      "\xC1\xBF",              // overlong
      "\xE0\x9F\xBF",          // overlong three-byte
      "\xF0\x8F\xBF\xBF",      // overlong four-byte
      "\xED\xA0\x80",          // encoded surrogate
      "\xF4\x90\x80\x80",      // past U+10FFFF
      "\xF5\x80\x80\x80",
      "\xFF",
      "\xE2\x82",              // cut short
      "A\xC3",                 // cut at the end
      "\xC3\x41",              // lead followed by ASCII
  };
  for (const char* text : cases) EXPECT_EQ(Utf16Units(text), std::nullopt) << text;
}

TEST(Utf16, IllFormedUtf16IsRefused) {
  const char* const cases[] = {"41", "41 00 42", "00 d8", "00 d8 41 00", "00 dc", "00 d8 00 d8"};
  std::string out;
  for (const char* wire : cases) EXPECT_FALSE(ReadUtf16Le(Hex(wire), 100, &out)) << wire;
}

TEST(Utf16, CutToASizeEndsBetweenCharacters) {
  const std::vector<uint8_t> wire = Encoded("a\xC3\xBC\xF0\x9F\x98\x80z");  // 1, 2, 4, 1 bytes
  const struct {
    size_t max;
    const char* text;
  } cases[] = {{0, ""}, {1, "a"}, {2, "a"}, {3, "a\xC3\xBC"}, {6, "a\xC3\xBC"},
               {7, "a\xC3\xBC\xF0\x9F\x98\x80"}, {8, "a\xC3\xBC\xF0\x9F\x98\x80z"}};
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(ReadUtf16Le(wire, c.max, &out));
    EXPECT_EQ(out, c.text) << c.max;
  }
}

TEST(Utf16, BadCharacterAfterTheCutStillRefusesTheValue) {
  std::string out;
  EXPECT_FALSE(ReadUtf16Le(Hex("41 00 42 00 00 d8"), 1, &out));
}

}  // namespace
