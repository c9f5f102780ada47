// Expansion of message texts: inserts, escapes and wrapping, as the status and event texts use
// them.
#include "platform/message_format.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::ExpandMessage;
using platform::MessageFormat;

// The inserts are views and own nothing, so each must outlive its row; the string literals used
// here do. `%1` takes the first insert, and `{}` as the format leaves `maxWidth` at its default.
struct Case {
  const char* text;
  std::vector<std::string_view> inserts;
  MessageFormat format;
  const char* expected;
};

TEST(ExpandMessage, InsertsAndEscapes) {
  // An insert with no value stays as written, as does an unknown escape such as `%q`. `%0`
  // vanishes along with the newline after it, and the text goes on. A plain newline survives
  // without a width but becomes a space once `maxWidth` is set.
  const Case cases[] = {
      {"Node %1 joined %2.", {"A", "Cloud"}, {}, "Node A joined Cloud."},
      {"%2 before %1", {"one", "two"}, {}, "two before one"},
      {"Missing %3 stays", {"a"}, {}, "Missing %3 stays"},
      {"None %1", {}, {}, "None %1"},
      {"Ignored %1", {"x"}, {.ignoreInserts = true}, "Ignored %1"},
      {"Format %1!s! and %2!u!", {"a", "7"}, {}, "Format a and 7"},
      {"Twelve %12 digits", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "XII"}, {},
       "Twelve XII digits"},
      {"Insert %1 is not expanded", {"%2 %n"}, {}, "Insert %2 %n is not expanded"},
      {"100%% sure%. %!", {}, {}, "100% sure. !"},
      {"a%nb%tc%bd%r", {}, {}, "a\nb\tc d\r"},
      {"keep%0\nglued", {}, {}, "keepglued"},
      {"odd %q and end %", {}, {}, "odd %q and end %"},
      {"line one\nline two", {}, {}, "line one\nline two"},
      {"line one\nline two", {}, {.maxWidth = 72}, "line one line two"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandMessage(c.text, c.inserts, c.format), c.expected) << c.text;
  }
}

TEST(ExpandMessage, WrapsBetweenWordsAtTheWidth) {
  // The width is inclusive: "aaa bbb" is 7 characters, so it fits in 7 but breaks at 6. Inserts
  // are wrapped along with the text around them, and `%n` still forces a break.
  const Case cases[] = {
      {"aaa bbb ccc ddd", {}, {.maxWidth = 7}, "aaa bbb\nccc ddd"},
      {"aaa bbb ccc", {}, {.maxWidth = 6}, "aaa\nbbb\nccc"},
      {"short averyveryverylongword end", {}, {.maxWidth = 8}, "short\naveryveryverylongword\nend"},
      {"hard%nbreak kept", {}, {.maxWidth = 40}, "hard\nbreak kept"},
      {"x %1 y", {"inserted words wrap too"}, {.maxWidth = 10}, "x inserted\nwords wrap\ntoo y"},
      {"  leading and trailing  ", {}, {.maxWidth = 72}, "leading and trailing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandMessage(c.text, c.inserts, c.format), c.expected) << c.text;
  }
}

TEST(ExpandMessage, NoWrappedLineExceedsTheWidthUnlessOneWordDoes) {
  std::string text;
  // Words run from 1 to 9 letters, so none can excuse a line over 72. Every thirteenth separator,
  // starting with the first, is a newline.
  for (int i = 0; i < 200; ++i) text += std::string(1 + i % 9, 'w') + (i % 13 ? " " : "\n");
  const std::string out = ExpandMessage(text, {}, {.maxWidth = 72});
  std::istringstream lines(out);
  std::string line;
  size_t words = 0;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 72u) << line;
    EXPECT_FALSE(line.empty());
    std::istringstream split(line);
    std::string word;
    while (split >> word) ++words;
  }
  // A split word would raise this count; a dropped or joined one would lower it.
  EXPECT_EQ(words, 200u);  // nothing lost or split
}

}  // namespace
