// Escaping text for a terminal: every control character and every byte outside valid UTF-8
// escaped, everything else (other UTF-8 above all) left alone; and the quoted form.
#include "platform/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

struct Case {
  std::string text;
  std::string shown;
};

TEST(TerminalTextTest, ControlCharactersAndBytesOutsideUtf8AreEscaped) {
  const Case cases[] = {
      {"", ""},
      {"NODE1", "NODE1"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},  // a window title change
      {"\x1b[2J", "\\x1b[2J"},                     // clear the screen
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
      {"\x1f \x7e \x7f", "\\x1f ~ \\x7f"},
      {"\xc2\x9b" "31m", "\\u009b31m"},  // the C1 CSI
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},  // U+00A0 is not a control
      {"Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x98\x80",
       "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\x9b" "31m", "\\x9b31m"},                   // CSI of an 8-bit terminal, not UTF-8
      {"\xc2", "\\xc2"},                            // a lead byte cut off at the end
      {"\xc3\x28", "\\xc3("},                       // a lead byte without its continuation
      {"\xc0\xaf", "\\xc0\\xaf"},                   // an overlong form
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"back\\slash \"quoted\"", "back\\slash \"quoted\""},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalSafe(c.text), c.shown) << c.shown;
}

TEST(TerminalTextTest, QuotedTextEscapesItsQuotesAndBackslashesToo) {
  const Case cases[] = {
      {"", "\"\""},
      {"Sales", "\"Sales\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"\x1b[2J\"\\\xc2\x9b\xc3\xbc", "\"\\x1b[2J\\\"\\\\\\u009b\xc3\xbc\""},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalQuoted(c.text), c.shown) << c.shown;
}

TEST(TerminalTextTest, LinesKeepTheirLineFeedsAndLoseEverythingElse) {
  const Case cases[] = {
      {"", ""},
      {"\n", "\n"},
      {"node A\nnode \x1b[2JB\n", "node A\nnode \\x1b[2JB\n"},
      {"a\r\nb", "a\\x0d\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalSafeLines(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace platform
