/*
 * Checks the 80-byte node record in both directions against byte offsets written out by hand, so
 * that matching mistakes in the encoder and the decoder cannot cancel out. Decoded facts are
 * compared through their printed text. The records to be refused are copies of a good one with one
 * detail changed, so a refusal has a single cause.
 */
#include "wire/engine_node_record.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/support/test_nodes.h"

namespace {

using Record = std::array<std::byte, kEngineNodeRecordSize>;

Record Encode(const DNodeFacts& facts) {
  // Left uninitialised: the comparison with a zero-filled record holds reliably only if the
  // encoder also writes the gaps between the fields.
  Record r;
  EncodeEngineNodeRecord(facts, r);
  return r;
}

void Put(Record& r, size_t offset, std::initializer_list<int> bytes) {
  for (int b : bytes) r[offset++] = static_cast<std::byte>(b);
}

TEST(EngineNodeRecordTest, FieldsSitAtTheirOffsets) {
  DNodeFacts facts;
  facts.SetAnchor(true);
  facts.SetClid(DClid::FromValue(0x00000105));
  facts.SetPermaClid(DPermaClid::FromValue(0x332211C9A0001234ull));
  facts.SetNetAddr(DNetAddr::Inet(6, Ipv4Bytes{10, 1, 2, 3}, 7317));
  facts.SetNodeName("ALPHA");
  facts.SetDbInstance(0x01020304);
  facts.SetType(NODE_TYPE_NT_SERVER);
  facts.SetVotes(0x8005);
  Record expected{};
  Put(expected, 0, {1});
  Put(expected, 4, {0x05, 0x01, 0, 0});
  Put(expected, 8, {0x34, 0x12, 0x00, 0xA0, 0xC9, 0x11, 0x22, 0x33});
  // The port goes high byte first, unlike the integers around it: 7317 is 0x1C95, so 0x1C precedes
  // 0x95.
  Put(expected, 16, {6, 0, 2, 0, 0x1C, 0x95, 10, 1, 2, 3});
  Put(expected, 34, {'A', 'L', 'P', 'H', 'A'});
  Put(expected, 68, {4, 3, 2, 1});
  Put(expected, 72, {12, 0, 0, 0});
  Put(expected, 76, {0x05, 0x80, 0, 0});
  EXPECT_EQ(Encode(facts), expected);

  DNodeFacts back;
  ASSERT_TRUE(DecodeEngineNodeRecord(expected, &back));
  EXPECT_EQ(testsupport::FactsText(back), testsupport::FactsText(facts));
  EXPECT_EQ(back.DbInstance(), 0x01020304u);
}

// Fifteen characters fill bytes 34 to 48 and leave byte 49, the last of the name field, for the
// terminator.
TEST(EngineNodeRecordTest, AFullLengthNameKeepsItsTerminator) {
  DNodeFacts facts = testsupport::TestNode("FIFTEENCHARSXYZ", 1, false);
  const Record r = Encode(facts);
  EXPECT_EQ(r[34 + 14], std::byte{'Z'});
  EXPECT_EQ(r[34 + 15], std::byte{0});
  DNodeFacts back;
  ASSERT_TRUE(DecodeEngineNodeRecord(r, &back));
  EXPECT_EQ(back.NodeName(), "FIFTEENCHARSXYZ");
}

TEST(EngineNodeRecordTest, RecordsThatCannotBeReadAreRefused) {
  const Record good = Encode(testsupport::TestNode("NODEA", 0, true));
  DNodeFacts out;
  Record anchorTwo = good;
  anchorTwo[0] = std::byte{2};
  EXPECT_FALSE(DecodeEngineNodeRecord(anchorTwo, &out));
  Record unterminated = good;
  // Fills all 16 bytes of the name field, so no zero ends the string inside it.
  for (size_t i = 34; i < 50; ++i) unterminated[i] = std::byte{'N'};
  EXPECT_FALSE(DecodeEngineNodeRecord(unterminated, &out));
  EXPECT_FALSE(DecodeEngineNodeRecord(std::span(good).first(79), &out));
  std::vector<std::byte> longer(good.begin(), good.end());
  longer.push_back(std::byte{0});
  EXPECT_FALSE(DecodeEngineNodeRecord(longer, &out));

  // The identifier 0x40000005 does not make the record unreadable: decoding succeeds and yields a
  // null identifier, so success alone does not promise a usable one.
  Record highBit = good;
  Put(highBit, 4, {5, 0, 0, 0x40});
  ASSERT_TRUE(DecodeEngineNodeRecord(highBit, &out));
  EXPECT_TRUE(out.Clid().IsNull());
}

}  // namespace
