// Node facts: the default value, the name kept as a computer name is, the vote count without the
// anchor mark, and the validity rule of a directory entry field by field.
#include "node/nodefacts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The base for the validity table: each field is acceptable, so a case that changes one field
// shows that field's rule alone. The votes are 0x8003, a count of 3 with the mark.
DNodeFacts ValidEntry() {
  DNodeFacts facts;
  facts.SetAnchor(true);
  facts.SetClid(DClid::FromValue(5));
  facts.SetPermaClid(DPermaClid::FromValue(0x332211c9a0001234));
  facts.SetNetAddr(DNetAddr::Inet(6, {192, 0, 2, 7}, 0));
  facts.SetNodeName("PC1");
  facts.SetType(NODE_TYPE_NT_SERVER);
  facts.SetVotes(VOTES_ANCHOR_MARK | 3);
  return facts;
}

TEST(DNodeFactsTest, DefaultIsEmpty) {
  const DNodeFacts facts;
  EXPECT_FALSE(facts.IsAnchor());
  EXPECT_TRUE(facts.Clid().IsNull());
  EXPECT_TRUE(facts.PermaClid().IsNull());
  EXPECT_EQ(facts.NetAddr().Form(), AddrForm{});
  EXPECT_EQ(facts.NodeName(), "");
  EXPECT_EQ(facts.DbInstance(), 0u);
  EXPECT_EQ(facts.Type(), NODE_TYPE_UNKNOWN);
  EXPECT_EQ(facts.Votes(), 0u);
  EXPECT_FALSE(facts.IsValidEntry());
}

TEST(DNodeFactsTest, NameIsCutToFifteenBytes) {
  DNodeFacts facts;
  // Seventeen bytes go in, and P and Q are cut off.
  facts.SetNodeName("ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(facts.NodeName(), "ABCDEFGHIJKLMNO");
  // The explicit length 5 carries the zero byte into the string; the name ends there and "CD" is
  // lost.
  facts.SetNodeName(std::string("AB\0CD", 5));
  EXPECT_EQ(facts.NodeName(), "AB");
  facts.SetNodeName("X");
  EXPECT_STREQ(facts.NodeNameCStr(), "X");
  // 14 ASCII bytes and a two-byte character: the character does not fit whole and goes.
  facts.SetNodeName("ABCDEFGHIJKLMN\xC3\xA9Z");
  EXPECT_EQ(facts.NodeName(), "ABCDEFGHIJKLMN");
  // Thirteen ASCII bytes and the two-byte character make exactly fifteen, so the character stays
  // and only Z goes.
  facts.SetNodeName("ABCDEFGHIJKLM\xC3\xA9Z");
  EXPECT_EQ(facts.NodeName(), "ABCDEFGHIJKLM\xC3\xA9");
}

TEST(DNodeFactsTest, VoteCountLeavesTheAnchorMarkOut) {
  DNodeFacts facts;
  // 0x8005 is the mark 0x8000 plus a count of 5. Votes() keeps the raw value, so only VoteCount()
  // may be used as a number of votes.
  facts.SetVotes(0x8005);
  EXPECT_EQ(facts.VoteCount(), 5u);
  EXPECT_EQ(facts.Votes(), 0x8005u);
  EXPECT_EQ(ClampVoteCount(0), 0u);
  // The clamp turns 256 into 255, whereas IsValidEntry refuses a count of 256 outright.
  EXPECT_EQ(ClampVoteCount(255), 255u);
  EXPECT_EQ(ClampVoteCount(256), 255u);
  EXPECT_EQ(ClampVoteCount(0xFFFFFFFF), 255u);
}

TEST(DNodeFactsTest, EntryValidityFieldByField) {
  // A clid of value 0 is valid and differs from the null clid. The vote limit applies after the
  // mark is taken off: 0x8100 leaves 256 and fails. Bits above the mark fail whatever the count,
  // as 0x10003 shows with its 3 votes.
  struct Case {
    const char* what;
    std::function<void(DNodeFacts&)> change;
    bool valid;
  } cases[] = {
      {"as built", [](DNodeFacts&) {}, true},
      {"not an anchor, no votes", [](DNodeFacts& f) { f.SetAnchor(false); f.SetVotes(0); }, true},
      {"null clid", [](DNodeFacts& f) { f.SetClid(DClid::Null()); }, false},
      {"clid 0", [](DNodeFacts& f) { f.SetClid(DClid::FromValue(0)); }, true},
      {"null permaclid", [](DNodeFacts& f) { f.SetPermaClid(DPermaClid::Null()); }, false},
      {"no address", [](DNodeFacts& f) { f.SetNetAddr(DNetAddr()); }, false},
      {"address length 5",
       [](DNodeFacts& f) { f.SetNetAddr(DNetAddr::Inet(5, {192, 0, 2, 7}, 0)); }, false},
      {"address length 14",
       [](DNodeFacts& f) { f.SetNetAddr(DNetAddr::Inet(14, {192, 0, 2, 7}, 0)); }, true},
      {"address family 23",
       [](DNodeFacts& f) {
         // Six bytes is a length an internet address may have, so the family alone makes this
         // entry invalid.
         const uint8_t data[6] = {};
         f.SetNetAddr(DNetAddr::FromFamilyAndData(23, data));
       },
       false},
      {"type 0", [](DNodeFacts& f) { f.SetType(NODE_TYPE_UNKNOWN); }, true},
      {"type 4", [](DNodeFacts& f) { f.SetType(NODE_TYPE_WIN95); }, true},
      {"type 8", [](DNodeFacts& f) { f.SetType(NODE_TYPE_NT_WORKSTATION); }, true},
      {"type 1", [](DNodeFacts& f) { f.SetType(1); }, false},
      {"type 16", [](DNodeFacts& f) { f.SetType(16); }, false},
      {"255 votes", [](DNodeFacts& f) { f.SetVotes(255); }, true},
      {"256 votes", [](DNodeFacts& f) { f.SetVotes(256); }, false},
      {"256 votes with the mark", [](DNodeFacts& f) { f.SetVotes(0x8100); }, false},
      {"a bit above the mark", [](DNodeFacts& f) { f.SetVotes(0x10003); }, false},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh entry; otherwise a field spoiled by one case would fail the
    // cases after it.
    DNodeFacts facts = ValidEntry();
    c.change(facts);
    EXPECT_EQ(facts.IsValidEntry(), c.valid) << c.what;
  }
}

}  // namespace
