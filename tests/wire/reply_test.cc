// Replies built by the request thread: the standard reply against bytes written out by hand, its
// size from the requester's buffer, and identifier and name lists cut to that size.
#include "wire/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/wire/hex.h"

namespace {

// Encodes a request and passes its bytes through a receive message of exactly that size, so
// BuildReply sees a validated message as it would from the network. `built` must live until the
// copy is done, because the span does not own its bytes. The check is an EXPECT because ASSERT
// macros cannot be used in a function that returns a value.
DConmanMsg ReceivedRequest(uint16_t tag, uint32_t sequence, std::optional<uint16_t> bufferSize) {
  DConmanMsg built = DConmanMsg::Transmit(150, tag, DClid::FromValue(2), sequence);
  if (bufferSize) built.AppendU16(ELEM_BUFFER_SIZE, *bufferSize);
  const std::span<const uint8_t> bytes = built.Finish();
  DConmanMsg received = DConmanMsg::Receive(static_cast<uint16_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), received.ReceiveBuffer().begin());
  EXPECT_TRUE(received.ValidateReceivedMessage(bytes.size()));
  return received;
}

DCloudName Cloud(const char* name) {
  DCloudName cloud;
  cloud.Set(name);
  return cloud;
}

// The header's length 0x32 = 50 leaves out the 4 header bytes and counts the elements: 6 + 8 + 8 +
// 14 + 8 + 6. Numbers are little-endian, and "Sales" takes 5 code units of 2 bytes, hence the
// length 0a.
TEST(ReplyTest, TheStandardReplyToFindAnchor) {
  DConmanMsg request = ReceivedRequest(CMMSG_FIND_ANCHOR, 7, std::nullopt);
  std::optional<DConmanMsg> reply = BuildReply(request, DClid::FromValue(1), Cloud("Sales"), 7);
  ASSERT_TRUE(reply);
  const std::span<const uint8_t> bytes = reply->Finish();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()),
            testmsg::Hex("33 40 32 00"
                         "13 00 02 00 03 01"
                         "14 00 04 00 01 00 00 00"
                         "0f 00 04 00 07 00 00 00"
                         "01 00 0a 00 53 00 61 00 6c 00 65 00 73 00"
                         "02 00 04 00 07 00 00 00"
                         "15 00 02 00 00 00"));
}

TEST(ReplyTest, SizedFromTheRequestersBufferAndWithoutSequenceWhenTheRequestHadNone) {
  struct Case {
    std::optional<uint16_t> asked;
    uint16_t capacity;
  };
  // The capacities fit a floor of 1024, rounding up to a multiple of 64 and a cap of 0xFFFF. So
  // 1500 becomes 24 * 64 = 1536, while 65473 would round to 65536, which 16 bits cannot hold.
  const Case cases[] = {{std::nullopt, 1024}, {100, 1024}, {1500, 1536}, {2176, 2176},
                        {65472, 65472},       {65473, 0xFFFF}, {0xFFFF, 0xFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked.value_or(0));
    DConmanMsg request = ReceivedRequest(CMMSG_LIST_NAMES, 0, c.asked);
    std::optional<DConmanMsg> reply = BuildReply(request, DClid::FromValue(1), Cloud("Sales"), 1);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Capacity(), c.capacity);
    uint32_t sequence = 0;
    EXPECT_FALSE(reply->GetU32(true, ELEM_SEQUENCE, &sequence));
  }
}

// A reply with its standard elements but no list yet. The request offers 1024 bytes, and the size
// sums in the list tests rely on that capacity.
DConmanMsg EmptyReply() {
  DConmanMsg request = ReceivedRequest(CMMSG_LIST_CLIDS, 3, 1024);
  std::optional<DConmanMsg> reply = BuildReply(request, DClid::FromValue(1), Cloud("Sales"), 1);
  EXPECT_TRUE(reply);
  return std::move(*reply);
}

uint16_t NeededSize(DConmanMsg& reply) {
  // Starts at 1 so that a failed read cannot pass for the 0 that means nothing was cut.
  uint16_t needed = 1;
  EXPECT_TRUE(reply.GetU16(true, ELEM_BUFFER_SIZE, &needed));
  return needed;
}

TEST(ReplyTest, AnIdentifierListIsCutWhereItStopsFitting) {
  DConmanMsg reply = EmptyReply();
  // Bytes left for the list element: its 4-byte header, then 4 bytes per identifier.
  const size_t room = 1024 - reply.Bytes().size();
  const size_t fitting = (room - 4) / 4;
  std::vector<DClid> clids;
  for (uint32_t i = 0; i < fitting + 5; ++i) clids.push_back(DClid::FromValue(i));
  AppendClidList(&reply, clids);
  ASSERT_EQ(reply.Status(), kMsgOk);
  DClidList got;
  ASSERT_TRUE(reply.GetClids(true, ELEM_CLID_LIST, &got));
  EXPECT_EQ(got.Size(), fitting);
  // Values equal their positions, so this shows that the list keeps its order and loses its tail.
  EXPECT_EQ(got[fitting - 1], DClid::FromValue(static_cast<uint32_t>(fitting - 1)));
  // The reply asks for its capacity, 4 bytes for each of the 5 identifiers left out, and 4 more:
  // 1048.
  EXPECT_EQ(NeededSize(reply), 1024 + 4 * 5 + 4);
}

TEST(ReplyTest, ListsThatFitLeaveTheNeededSizeAtZero) {
  DConmanMsg clidReply = EmptyReply();
  AppendClidList(&clidReply, std::vector<DClid>{DClid::FromValue(0), DClid::FromValue(5)});
  EXPECT_EQ(NeededSize(clidReply), 0);
  DConmanMsg nameReply = EmptyReply();
  AppendNameList(&nameReply, std::vector<std::string>{"PC1", "PC2"});
  EXPECT_EQ(NeededSize(nameReply), 0);
  EXPECT_EQ(nameReply.Status(), kMsgOk);
}

TEST(ReplyTest, ANameListCountsEveryNameFromTheFirstThatDoesNotFit) {
  DConmanMsg reply = EmptyReply();
  const size_t room = 1024 - reply.Bytes().size();
  // Names of 15 characters take 34 bytes each; a short name after the cut would still fit.
  std::vector<std::string> names(room / 34, "ABCDEFGHIJKLMNO");
  names.push_back("ABCDEFGHIJKLMNO");
  names.push_back("X");
  AppendNameList(&reply, names);
  ASSERT_EQ(reply.Status(), kMsgOk);
  size_t count = 0;
  std::string name;
  for (bool first = true; reply.GetString(first, ELEM_NODE_NAME, 15, &name); first = false) {
    ++count;
  }
  // "X" was not added although it is short enough: the list stops at the first name that does not
  // fit, and both left-out names enter the needed size as 34 + 6.
  EXPECT_EQ(count, room / 34);
  EXPECT_EQ(NeededSize(reply), 1024 + 34 + 6);
}

}  // namespace
