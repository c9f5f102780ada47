// A command's output handed out in segments: lengths, the "more" flag, and the empty output.
#include "standins/trevelapi/command_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trevelapi {
namespace {

// Cuts texts of known length with CommandOutput::Next and compares the length and flag of each
// segment with a table. The output object keeps its position between calls, so the segments joined
// in call order must give the text back. Segment pairs the two values so that a whole sequence is
// compared at once.
struct Segment {
  size_t length;
  bool more;
  friend bool operator==(const Segment&, const Segment&) = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in Segment's
// namespace.
void PrintTo(const Segment& s, std::ostream* os) {
  *os << "{" << s.length << ", " << s.more << "}";
}

TEST(CommandOutputTest, SegmentsAreAtMostTheAskedLengthAndTheLastSaysNoMore) {
  // 1024 is exactly two segments, and the second already says no more, so no empty third one
  // follows. An empty text still gives one segment.
  struct Case {
    size_t textLength;
    size_t maxLength;
    std::vector<Segment> expected;
  } const cases[] = {
      {1100, 512, {{512, true}, {512, true}, {76, false}}},
      {1024, 512, {{512, true}, {512, false}}},
      {511, 512, {{511, false}}},
      {0, 512, {{0, false}}},
      {3, 1, {{1, true}, {1, true}, {1, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.textLength << " in " << c.maxLength);
    std::string text;
    // 512 is not a multiple of 26, so neighbouring segments differ and a repeated or swapped one
    // shows in the joined text.
    for (size_t i = 0; i < c.textLength; ++i) text.push_back(static_cast<char>('a' + i % 26));
    CommandOutput output(text);
    std::vector<Segment> got;
    std::string joined;
    bool more = true;
    // The size limit ends the loop one segment past the expected number if the flag never turns
    // false.
    while (more && got.size() <= c.expected.size()) {
      std::string segment;
      output.Next(c.maxLength, &segment, &more);
      got.push_back({segment.size(), more});
      joined.append(segment);
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(joined, text);
  }
}

TEST(CommandOutputTest, AskingAgainAfterTheEndGivesEmptySegments) {
  CommandOutput output("abc");
  std::string segment;
  bool more = true;
  output.Next(512, &segment, &more);
  output.Next(512, &segment, &more);
  EXPECT_EQ(segment, "");
  EXPECT_FALSE(more);
}

}  // namespace
}  // namespace trevelapi
