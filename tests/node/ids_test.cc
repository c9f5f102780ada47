// Permanent and cloud identifiers against bytes written out by hand, their printed forms, and
// cloud names compared without regard to case.
#include "node/ids.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using Bytes8 = std::array<uint8_t, 8>;

// The stamp fills the first two bytes, low byte first, and the adapter follows in its own order.
// Read as one little-endian number, the adapter bytes therefore appear reversed above the stamp:
// 0x332211c9a000 and then 0x1234.
TEST(DPermaClidTest, StampAndAdapterBytesInTheirPlaces) {
  const DPermaClid id = DPermaClid::Compose(0x1234, {0x00, 0xa0, 0xc9, 0x11, 0x22, 0x33});
  const Bytes8 bytes = {0x34, 0x12, 0x00, 0xa0, 0xc9, 0x11, 0x22, 0x33};
  EXPECT_EQ(id.ToBytes(), bytes);
  EXPECT_EQ(id.Value(), 0x332211c9a0001234u);
  EXPECT_EQ(id.ToText(), "332211c9a0001234");
  EXPECT_EQ(id.Stamp(), 0x1234);
  EXPECT_EQ(id.Adapter(), (platform::HwAddr{0x00, 0xa0, 0xc9, 0x11, 0x22, 0x33}));
  EXPECT_EQ(DPermaClid::FromBytes(bytes), id);
}

// Text is padded to 16 hex digits, so 1 prints with fifteen leading zeros; null prints as a word
// instead.
TEST(DPermaClidTest, NullAndSmallValuesPrint) {
  EXPECT_TRUE(DPermaClid().IsNull());
  EXPECT_EQ(DPermaClid::Null().ToText(), "<null>");
  EXPECT_EQ(DPermaClid::FromValue(1).ToText(), "0000000000000001");
  EXPECT_EQ(DPermaClid::FromValue(~0ull).ToText(), "ffffffffffffffff");
  // Decoding never rejects: all ones is an identifier like any other.
  EXPECT_EQ(DPermaClid::FromBytes(Bytes8{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}).Value(),
            ~0ull);
}

TEST(DCloudIdTest, LowWordFirst) {
  const DCloudId id(0x01D2C3B4A5968778);
  const Bytes8 bytes = {0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0x01};
  EXPECT_EQ(id.ToBytes(), bytes);
  EXPECT_EQ(DCloudId::FromBytes(bytes), id);
  EXPECT_FALSE(id.IsNull());
  EXPECT_TRUE(DCloudId().IsNull());
  // These two values are each other's halves swapped, so they differ only if the comparison
  // respects which word is which.
  EXPECT_NE(DCloudId(0x0000000100000000), DCloudId(0x0000000000000001));
}

// The first two bytes of the multibyte cases differ by 0x20 in the second byte, 0x89 against 0xa9,
// just as an ASCII letter pair does. They must still compare as different, while the plain t
// between such characters is folded.
TEST(CloudNameTest, CaseOfLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Sales", "SALES", true},
      {"sales", "Sales", true},
      {"Sales", "Sale", false},
      {"Sales1", "Sales2", false},
      {"a-b_c", "A-B_C", true},
      // '@' and '`' sit next to the letters: folding by bit 0x20 would make them equal.
      {"@", "`", false},
      {"[", "{", false},
      // Bytes of multibyte characters are never folded.
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\xa9", false},
      {"\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\xa9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameCloudName(c.a, c.b), c.same) << c.a << " / " << c.b;
    DCloudName name;
    ASSERT_TRUE(name.Set(c.a));
    // The free function and the member must agree on each pair.
    EXPECT_EQ(name.Matches(c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(CloudNameTest, OneToThirtyBytes) {
  DCloudName name;
  EXPECT_TRUE(name.IsEmpty());
  EXPECT_FALSE(name.Set(""));
  EXPECT_FALSE(name.Set(std::string(31, 'x')));
  // The explicit length of 4 keeps the zero byte inside the string. A name containing one is
  // refused, since CStr() would end at it.
  EXPECT_FALSE(name.Set(std::string("ab\0c", 4)));
  EXPECT_TRUE(name.IsEmpty());
  ASSERT_TRUE(name.Set(std::string(30, 'x')));
  EXPECT_EQ(name.Text(), std::string(30, 'x'));
  ASSERT_TRUE(name.Set("Sales"));
  // A refused Set leaves the earlier name in place: after 31 bytes are rejected, the text is still
  // "Sales".
  EXPECT_FALSE(name.Set(std::string(31, 'y')));
  EXPECT_EQ(name.Text(), "Sales");
  EXPECT_STREQ(name.CStr(), "Sales");
  DCloudName other;
  ASSERT_TRUE(other.Set("SALES"));
  // Equality between names ignores letter case too, although Text() keeps the spelling that was
  // set.
  EXPECT_EQ(name, other);
  name.Clear();
  EXPECT_TRUE(name.IsEmpty());
}

}  // namespace
