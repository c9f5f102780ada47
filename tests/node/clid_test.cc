// Node identifiers against bytes written out by hand, their level arithmetic and printed form,
// the identifier list and member set, and the identifier a joining node receives.
#include "node/clid.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "service/status.h"

namespace {

using Bytes4 = std::array<uint8_t, 4>;

DClid Clid(uint32_t value) { return DClid::FromValue(value); }

// The first byte is the lowest, so 03 02 01 00 reads as 0x00010203. The top two bits of the last
// byte are reserved: 0x3F there is accepted, while 0x40, 0x80 and 0xC0 each make the whole
// identifier null.
TEST(DClidTest, DecodesLittleEndianAndRejectsTheReservedBits) {
  struct Case {
    Bytes4 bytes;
    bool null;
    uint32_t value;
  } cases[] = {
      {{0x05, 0x00, 0x00, 0x00}, false, 5},
      {{0x03, 0x02, 0x01, 0x00}, false, 0x00010203},
      {{0x00, 0x00, 0x00, 0x3F}, false, 0x3F000000},
      {{0xFF, 0xFF, 0xFF, 0xFF}, true, 0},
      {{0x00, 0x00, 0x00, 0x40}, true, 0},
      {{0x00, 0x00, 0x00, 0x80}, true, 0},
      {{0x01, 0x00, 0x00, 0xC0}, true, 0},
  };
  for (const Case& c : cases) {
    const DClid clid = DClid::FromBytes(c.bytes);
    EXPECT_EQ(clid.IsNull(), c.null) << std::hex << c.value;
    if (!c.null) {
      EXPECT_EQ(clid.Value(), c.value);
      EXPECT_EQ(clid.ToBytes(), c.bytes);
    }
  }
  EXPECT_EQ(DClid::Null().ToBytes(), (Bytes4{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(DClid().IsNull());
  // Zero is a real identifier. Null is a separate state, encoded as all ones, and is what default
  // construction gives.
  EXPECT_NE(DClid(), Clid(0));
}

// Each level is one byte, with level 1 the lowest. Group(n) clears the bytes of levels 1 to n, so
// level 2 of 0x01020304 has member 3 and group 0x01020000. Levels below 1 give -1 and null, while
// level 5, above the top, gives member 0 and group 0.
TEST(DClidTest, LevelsDepthAndGroups) {
  const DClid deep = Clid(0x01020304);  // levels 4..1 hold 1, 2, 3, 4
  struct Case {
    int level;
    int member;
    uint32_t group;  // 0xFFFFFFFF for null
  } cases[] = {
      {-1, -1, 0xFFFFFFFF}, {0, -1, 0xFFFFFFFF}, {1, 4, 0x01020300}, {2, 3, 0x01020000},
      {3, 2, 0x01000000},   {4, 1, 0},           {5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(deep.MemberNumber(c.level), c.member);
    EXPECT_EQ(deep.Group(c.level).Value(), c.group);
  }
  // Depth is the highest level with a nonzero byte, but at least 1: both 0 and 63 have depth 1,
  // and 0x00000100 has depth 2. Null has depth -1.
  EXPECT_EQ(deep.Depth(), 4);
  EXPECT_EQ(Clid(0).Depth(), 1);
  EXPECT_EQ(Clid(63).Depth(), 1);
  EXPECT_EQ(Clid(0x00000100).Depth(), 2);
  EXPECT_EQ(Clid(0x00010000).Depth(), 3);
  EXPECT_EQ(DClid::Null().Depth(), -1);
  EXPECT_EQ(DClid::Null().MemberNumber(1), -1);
  EXPECT_TRUE(DClid::Null().Group(1).IsNull());
  EXPECT_EQ(Clid(5).Group(1), Clid(0));
}

// Members are listed from the lowest level up, so {3, 2, 1} becomes 0x00010203. The first three
// may be 0 to 255, but the fourth stops at 63 because its top two bits are reserved. An empty
// list, more than four members or one number out of range gives null.
TEST(DClidTest, FromMembersAndWithMember) {
  struct Case {
    std::vector<int> members;
    uint32_t value;  // 0xFFFFFFFF for null
  } cases[] = {
      {{5}, 5},
      {{3, 2, 1}, 0x00010203},
      {{255, 255, 255, 63}, 0x3FFFFFFF},
      {{0, 0, 0, 64}, 0xFFFFFFFF},
      {{256}, 0xFFFFFFFF},
      {{1, -1}, 0xFFFFFFFF},
      {{}, 0xFFFFFFFF},
      {{1, 2, 3, 4, 5}, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DClid::FromMembers(c.members).Value(), c.value) << c.members.size();
  }
  // WithMember replaces just the lowest byte. Its limit is what a byte holds, not the group size,
  // so 64 and 255 are accepted and 256 is not.
  EXPECT_EQ(DClid::WithMember(Clid(0x00010203), 9), Clid(0x00010209));
  EXPECT_EQ(DClid::WithMember(Clid(0), 64), Clid(64));
  EXPECT_EQ(DClid::WithMember(Clid(0), 255), Clid(255));
  EXPECT_TRUE(DClid::WithMember(Clid(0), 256).IsNull());
  EXPECT_TRUE(DClid::WithMember(Clid(0), -1).IsNull());
  EXPECT_TRUE(DClid::WithMember(DClid::Null(), 1).IsNull());
}

// Levels print from the highest down. minLevels pads with leading zeros but never shortens:
// 0x00010203 prints three levels even when asked for one, and a request for nine stops at the four
// that exist.
TEST(DClidTest, Text) {
  struct Case {
    DClid clid;
    int minLevels;
    const char* text;
  } cases[] = {
      {Clid(5), 2, "0.5"},
      {Clid(0), 2, "0.0"},
      {Clid(64), 2, "0.64"},
      {Clid(0x00010203), 2, "1.2.3"},
      {Clid(0x01000000), 2, "1.0.0.0"},
      {Clid(5), 1, "5"},
      {Clid(5), 4, "0.0.0.5"},
      {Clid(5), 9, "0.0.0.5"},
      {Clid(0x00010203), 1, "1.2.3"},
      {DClid::Null(), 2, "<null>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.clid.ToText(c.minLevels), c.text);
}

TEST(DClidListTest, KeepsOrderAndDuplicatesAndRemovesEveryCopy) {
  DClidList list;
  EXPECT_EQ(list.Lookup(Clid(1)), -1);
  for (uint32_t v : {3u, 1u, 3u, 2u, 3u}) list.Append(Clid(v));
  EXPECT_EQ(list.Size(), 5u);
  EXPECT_EQ(list.Lookup(Clid(3)), 0);
  EXPECT_EQ(list.Lookup(Clid(2)), 3);
  // Removing all three copies of 3 from 3, 1, 3, 2, 3 closes the gaps and keeps the order, so 2
  // moves from index 3 to index 1.
  list.RemoveAll(Clid(3));
  EXPECT_EQ(std::vector<DClid>(list.begin(), list.end()), (std::vector<DClid>{Clid(1), Clid(2)}));
  EXPECT_EQ(list[1], Clid(2));
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
}

TEST(DClidListDeathTest, IndexPastTheEndIsAProgramError) {
  DClidList list;
  list.Append(Clid(1));
  EXPECT_DEATH(static_cast<void>(list[1]), "index=1 size=1");
}

TEST(DMemberVectorTest, CountsEachMemberOnceAcrossBothWords) {
  DMemberVector members;
  // Members 31 and 32 lie on either side of the boundary between the two 32-bit words. 31 is set
  // twice, so five calls leave a count of 4.
  for (int n : {0, 31, 32, 63, 31}) members.Set(n);
  EXPECT_EQ(members.Count(), 4);
  for (int n = 0; n < DClid::GROUP_SIZE; ++n) {
    EXPECT_EQ(members.IsSet(n), n == 0 || n == 31 || n == 32 || n == 63) << n;
  }
  members.Clear();
  EXPECT_EQ(members.Count(), 0);
  EXPECT_FALSE(members.IsSet(63));
  EXPECT_DEATH(members.Set(64), "member=64");
}

// Only entries in the local node's group take a number. With local 0x100 and entries 0x100 and 0,
// member 0 of that group is taken and the result is 0x101. A null local identifier selects group
// 0. Entries 64 and 200 are in group 0 but outside members 0 to 63, so member 0 stays free.
TEST(NewNodeClidTest, TakesTheLowestFreeMemberOfTheLocalGroup) {
  struct Case {
    const char* what;
    std::vector<DClid> entries;
    DClid local;
    uint32_t expected;
  } cases[] = {
      {"empty directory, creator without identifier", {}, DClid::Null(), 0},
      {"gap", {Clid(0), Clid(1), Clid(3)}, Clid(0), 2},
      {"unordered", {Clid(2), Clid(0), Clid(1)}, Clid(1), 3},
      {"other groups do not count", {Clid(0), Clid(0x100), Clid(0x101)}, Clid(0), 1},
      {"local group other than 0", {Clid(0x100), Clid(0)}, Clid(0x100), 0x101},
      {"numbers past the group size take nothing", {Clid(64), Clid(200)}, Clid(0), 0},
      {"null entries take nothing", {DClid::Null(), Clid(0)}, Clid(0), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DClid out;
    ASSERT_EQ(NewNodeClid(c.entries, c.local, &out), CLSTATUS_SUCCESS);
    EXPECT_EQ(out, Clid(c.expected));
  }
}

TEST(NewNodeClidTest, AFullGroupIsDirFull) {
  std::vector<DClid> entries;
  for (uint32_t m = 0; m < 64; ++m) entries.push_back(Clid(m));
  // A recognisable starting value shows that a full group leaves the output untouched.
  DClid out = Clid(7);
  EXPECT_EQ(NewNodeClid(entries, Clid(5), &out), CLSTATUS_DIRFULL);
  EXPECT_EQ(out, Clid(7));
  // Entry m holds member m, so erasing index 40 frees exactly member 40, which the next call must
  // find although it is in the middle.
  entries.erase(entries.begin() + 40);
  ASSERT_EQ(NewNodeClid(entries, Clid(5), &out), CLSTATUS_SUCCESS);
  EXPECT_EQ(out, Clid(40));
}

}  // namespace
