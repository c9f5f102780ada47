// Which copy synchronisation keeps when the anchors that answer disagree: the furthest instance,
// then under one instance the copy whose holders carry the most votes (each by its own copy), a
// tie going to the greater digest.
#include "cloud/synch_census.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_nodes.h"

namespace {

using testsupport::TestNode;

// A copy held by anchor `holder` (member number), in which it has `votes`, under `instance`.
DAnchorCopy Copy(int holder, uint32_t votes, uint32_t instance, DDirDigest digest, bool anchor = true) {
  const DNodeFacts self = TestNode("NODE" + std::to_string(holder), holder, anchor, votes);
  return DAnchorCopy{self.Clid(), self.NetAddr(), instance, {self}, digest};
}

struct CensusCase {
  const char* what;
  std::vector<DAnchorCopy> copies;
  size_t kept;  // index into copies
};

TEST(SynchCensusTest, KeepsTheCopyOfTheRule) {
  const std::vector<CensusCase> cases = {
      {"the furthest instance, though fewer hold it",
       {Copy(1, 1, 4, 0xA), Copy(2, 1, 4, 0xA), Copy(3, 1, 5, 0xB)}, 2},
      {"the furthest across the wrap", {Copy(1, 1, 0xFFFFFFFF, 0xA), Copy(2, 1, 1, 0xB)}, 1},
      {"under one instance, the copy with more holders",
       {Copy(1, 1, 5, 0xF), Copy(2, 1, 5, 0xA), Copy(3, 1, 5, 0xA)}, 1},
      {"votes, not holders", {Copy(1, 3, 5, 0x1), Copy(2, 1, 5, 0xA), Copy(3, 1, 5, 0xA)}, 0},
      {"a holder that its own copy makes no anchor weighs nothing",
       {Copy(1, 1, 5, 0x1), Copy(2, 1, 5, 0x1, false), Copy(3, 1, 5, 0xA)}, 2},
      {"a tie goes to the greater digest", {Copy(1, 1, 5, 0xA), Copy(2, 1, 5, 0xB)}, 1},
      {"the same whatever the order", {Copy(2, 1, 5, 0xB), Copy(1, 1, 5, 0xA)}, 0},
  };
  for (const CensusCase& c : cases) {
    const DAnchorCopy* kept = ChooseCopy(c.copies);
    ASSERT_NE(kept, nullptr) << c.what;
    EXPECT_EQ(kept->digest, c.copies[c.kept].digest) << c.what;
    EXPECT_EQ(kept->instance, c.copies[c.kept].instance) << c.what;
  }
  EXPECT_EQ(ChooseCopy({}), nullptr);
}

}  // namespace
