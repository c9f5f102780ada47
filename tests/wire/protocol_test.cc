// DConmanMsg: building (leading elements, room, sticky status, SetElement, TruncateAt, Finish),
// validation of received datagrams, and the readers' search and cursor rules, against byte
// strings written out by hand.
#include "wire/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/wire/hex.h"

namespace {

using testmsg::Hex;

// The find-anchor request of a node without an identifier, for cloud Sales, computer PC1,
// sequence 7, receive buffer 1024, without cloud identifier or program name.
const char kFindAnchorExample[] =
    "32 40 34 00"
    "13 00 02 00 03 01"
    "14 00 04 00 ff ff ff ff"
    "0f 00 04 00 07 00 00 00"
    "01 00 0a 00 53 00 61 00 6c 00 65 00 73 00"
    "05 00 06 00 50 00 43 00 31 00"
    "15 00 02 00 00 04";

std::vector<uint8_t> Copy(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// A receive message of `capacity` bytes holding as much of `datagram` as fits, validated for the
// datagram's full length.
DConmanMsg Received(const std::vector<uint8_t>& datagram, uint16_t capacity = 1024) {
  // Only what fits is copied, but validation is given the full datagram length, as after a receive
  // that was cut. A datagram longer than the capacity therefore ends with kMsgBadLength instead of
  // overrunning the buffer.
  DConmanMsg msg = DConmanMsg::Receive(capacity);
  const size_t held = std::min<size_t>(datagram.size(), capacity);
  std::copy_n(datagram.begin(), held, msg.ReceiveBuffer().begin());
  // The caller reads the outcome from the message's status.
  static_cast<void>(msg.ValidateReceivedMessage(datagram.size()));
  return msg;
}

// With sequence 0 the message starts with 18 bytes: the header (4), the version (6) and the sender
// (8). The capacities in the tests below are chosen around that number. Any other sequence adds 8
// bytes.
DConmanMsg Built(uint16_t capacity, uint32_t sequence = 0) {
  return DConmanMsg::Transmit(capacity, CMMSG_LIST_NAMES, DClid::FromValue(5), sequence);
}

// ---- Building ----

TEST(MessageBuild, WorkedExampleComesOutByteForByte) {
  DConmanMsg msg = DConmanMsg::Transmit(kClientRequestCapacity, CMMSG_FIND_ANCHOR, DClid::Null(),
                                        kSequencePlaceholder);
  ASSERT_TRUE(msg.AppendString(ELEM_CLOUD_NAME, "Sales"));
  ASSERT_TRUE(msg.AppendString(ELEM_NODE_NAME, "PC1"));
  ASSERT_TRUE(msg.SetU16(ELEM_BUFFER_SIZE, 1024));  // appended
  // Overwriting in place keeps the sequence third, ahead of the names appended since; the byte
  // comparison depends on that order. The elements add up to 52 bytes, the 0x34 in the header, and
  // the whole message is 56.
  ASSERT_TRUE(msg.SetU32(ELEM_SEQUENCE, 7));        // replaces the placeholder in place

  EXPECT_EQ(Copy(msg.Finish()), Hex(kFindAnchorExample));
  EXPECT_TRUE(msg.ValidateTransmittedMessage());
  EXPECT_EQ(msg.Status(), kMsgOk);
}

TEST(MessageBuild, WorkedExampleReadsBack) {
  DConmanMsg msg = Received(Hex(kFindAnchorExample));
  ASSERT_EQ(msg.Status(), kMsgOk);
  EXPECT_EQ(msg.MessageTag(), CMMSG_FIND_ANCHOR);
  uint16_t version = 0, bufferSize = 0;
  uint32_t sequence = 0;
  // Starts as a real identifier, so the null seen below must have come from the message's ff ff ff
  // ff.
  DClid sender = DClid::FromValue(1);
  std::string cloud, node;
  EXPECT_TRUE(msg.GetU16(true, ELEM_VERSION, &version));
  EXPECT_TRUE(msg.GetClid(true, ELEM_SENDER, &sender));
  EXPECT_TRUE(msg.GetU32(true, ELEM_SEQUENCE, &sequence));
  EXPECT_TRUE(msg.GetString(true, ELEM_CLOUD_NAME, MAX_CLOUDNAME_LENGTH, &cloud));
  EXPECT_TRUE(msg.GetString(true, ELEM_NODE_NAME, MAX_NODENAME_LENGTH, &node));
  EXPECT_TRUE(msg.GetU16(true, ELEM_BUFFER_SIZE, &bufferSize));
  EXPECT_EQ(version, CONMAN_PROTOCOL_VERSION);
  EXPECT_TRUE(sender.IsNull());
  EXPECT_EQ(sequence, 7u);
  EXPECT_EQ(cloud, "Sales");
  EXPECT_EQ(node, "PC1");
  EXPECT_EQ(bufferSize, 1024);
  DCloudId id;
  EXPECT_FALSE(msg.GetCloudId(true, ELEM_CLOUD_ID, &id));  // optional, absent
}

// Leaving the element out is different from sending a zero: the length field is 0x0e = 14, just
// the version (6) and the sender (8).
TEST(MessageBuild, SequenceZeroLeavesTheSequenceOut) {
  DConmanMsg msg = DConmanMsg::Transmit(64, CMMSG_NODE_ADDED, DClid::FromValue(0x0102), 0);
  EXPECT_EQ(Copy(msg.Finish()), Hex("50 40 0e 00  13 00 02 00 03 01  14 00 04 00 02 01 00 00"));
}

// Capacity 22 holds the 18 leading bytes and exactly one empty element.
TEST(MessageBuild, RoomEndsExactlyAtTheCapacity) {
  DConmanMsg msg = Built(22);
  // HasRoom counts the element's own 4-byte header, so 4 means an element with an empty value.
  EXPECT_TRUE(msg.HasRoom(4));
  EXPECT_FALSE(msg.HasRoom(5));
  EXPECT_TRUE(msg.AppendBytes(ELEM_CLOUD_NAME, {}));
  EXPECT_FALSE(msg.HasRoom(4));
  EXPECT_EQ(msg.Finish().size(), 22u);
}

TEST(MessageBuild, OverflowWritesNothingAndSticks) {
  // 24 bytes leave 6 after the leading elements. A 32-bit element needs 8 and fails; a 16-bit one
  // needs exactly 6, so its refusal below comes from the sticky status and not from lack of room.
  DConmanMsg msg = Built(24);
  const std::vector<uint8_t> before = Copy(msg.Bytes());
  EXPECT_FALSE(msg.AppendU32(ELEM_STATUS, 1));  // 8 bytes into 6
  EXPECT_EQ(msg.Status(), kMsgBufferOverflow);
  EXPECT_EQ(Copy(msg.Bytes()), before);

  // Everything fails from now on, even what would fit, and keeps the first status.
  EXPECT_FALSE(msg.AppendU16(ELEM_PICK_ID, 1));
  EXPECT_FALSE(msg.SetU16(ELEM_VERSION, 1));
  uint16_t version = 0;
  EXPECT_FALSE(msg.GetU16(true, ELEM_VERSION, &version));
  EXPECT_TRUE(msg.Finish().empty());
  EXPECT_FALSE(msg.ValidateTransmittedMessage());
  EXPECT_EQ(msg.Status(), kMsgBufferOverflow);

  // The failed append left no partial bytes, so after the reset building continues from the old
  // end and fills the buffer to its last byte.
  msg.ResetStatus();
  EXPECT_TRUE(msg.AppendU16(ELEM_PICK_ID, 1));
  EXPECT_EQ(msg.Finish().size(), 24u);
}

// The header and the version use up all 10 bytes, so the sender no longer fits. The overflow is
// reported through the status of the new message, and a caller that only looks at Finish gets an
// empty span.
TEST(MessageBuild, CapacityBelowTheLeadingElementsOverflows) {
  DConmanMsg msg = Built(10, 7);
  EXPECT_EQ(msg.Status(), kMsgBufferOverflow);
  EXPECT_TRUE(msg.Finish().empty());
}

TEST(MessageBuild, ElementLongerThanAnyBufferOverflows) {
  DConmanMsg msg = Built(0xFFFF);
  // 0x10000 is one more than the 16-bit length field can express; cut to 16 bits it would read as
  // 0 and seem to fit.
  const std::vector<uint8_t> big(0x10000);
  EXPECT_FALSE(msg.AppendBytes(ELEM_CLOUD_NAME, big));
  EXPECT_EQ(msg.Status(), kMsgBufferOverflow);
}

// The same call gives two layouts: with a placeholder the sequence stays ahead of the status,
// without one it lands behind it. Both messages are 0x1e = 30 bytes after the header, so only the
// order tells them apart.
TEST(MessageBuild, SetElementOverwritesInPlaceOrAppends) {
  DConmanMsg numbered = Built(64, kSequencePlaceholder);
  numbered.AppendU32(ELEM_STATUS, 0);
  ASSERT_TRUE(numbered.SetU32(ELEM_SEQUENCE, 0x01020304));
  EXPECT_EQ(Copy(numbered.Finish()), Hex("38 40 1e 00  13 00 02 00 03 01  14 00 04 00 05 00 00 00"
                                         "0f 00 04 00 04 03 02 01  0b 00 04 00 00 00 00 00"));

  DConmanMsg unnumbered = Built(64);
  unnumbered.AppendU32(ELEM_STATUS, 0);
  ASSERT_TRUE(unnumbered.SetU32(ELEM_SEQUENCE, 0x01020304));
  EXPECT_EQ(Copy(unnumbered.Finish()),
            Hex("38 40 1e 00  13 00 02 00 03 01  14 00 04 00 05 00 00 00"
                "0b 00 04 00 00 00 00 00  0f 00 04 00 04 03 02 01"));
}

// The sequence holds four value bytes and the call offers two. An element cannot change its size
// in place, so the call fails with kMsgMisuse and leaves the bytes as they were.
TEST(MessageBuild, SetElementOfAnotherLengthIsMisuse) {
  DConmanMsg msg = Built(64, 7);
  const std::vector<uint8_t> before = Copy(msg.Bytes());
  EXPECT_FALSE(msg.SetU16(ELEM_SEQUENCE, 7));
  EXPECT_EQ(msg.Status(), kMsgMisuse);
  EXPECT_EQ(Copy(msg.Bytes()), before);
}

TEST(MessageBuild, TruncateAtDropsTheElementAndEverythingAfter) {
  DConmanMsg msg = Built(128);
  msg.AppendString(ELEM_CLOUD_NAME, "Sales");
  const size_t beforeTargets = msg.Bytes().size();
  DClidList targets;
  targets.Append(DClid::FromValue(1));
  msg.AppendClids(ELEM_TARGETS, targets);
  msg.AppendU32(ELEM_STATUS, 0);

  msg.TruncateAt(ELEM_PICK_ID);  // absent: nothing changes
  // One target and the status each take 8 bytes: a 4-byte header and a 4-byte value.
  EXPECT_EQ(msg.Bytes().size(), beforeTargets + 8 + 8);
  msg.TruncateAt(ELEM_TARGETS);
  EXPECT_EQ(msg.Bytes().size(), beforeTargets);

  // The multi-target request's pattern: cut the old list, append the remaining targets.
  targets.Append(DClid::FromValue(2));
  ASSERT_TRUE(msg.AppendClids(ELEM_TARGETS, targets));
  DConmanMsg copy = Received(Copy(msg.Finish()));
  DClidList read;
  ASSERT_TRUE(copy.GetClids(true, ELEM_TARGETS, &read));
  EXPECT_EQ(read, targets);
  uint32_t status = 0;
  // The status had been appended after the old target list, so the cut removed it too. Whoever
  // replaces the targets must append again whatever followed them.
  EXPECT_FALSE(copy.GetU32(true, ELEM_STATUS, &status));
}

TEST(MessageBuild, BuildingAReceiveMessageIsMisuse) {
  DConmanMsg msg = DConmanMsg::Receive(64);
  EXPECT_FALSE(msg.AppendU16(ELEM_PICK_ID, 1));
  EXPECT_EQ(msg.Status(), kMsgMisuse);
  EXPECT_TRUE(msg.Finish().empty());
}

// The getters work on a transmit message without Finish or a validation, unlike on a received one.
TEST(MessageBuild, ReadersSeeTheMessageBuiltSoFar) {
  DConmanMsg msg = Built(64, 9);
  uint32_t sequence = 0;
  EXPECT_TRUE(msg.GetU32(true, ELEM_SEQUENCE, &sequence));
  EXPECT_EQ(sequence, 9u);
  EXPECT_EQ(msg.MessageTag(), CMMSG_LIST_NAMES);
}

// ---- Validation ----

struct ValidationCase {
  const char* what;
  const char* bytes;
  size_t length;  // the datagram's length; 0: the bytes' count
  ClStatus status;
};

// The length is checked before the elements, so a wrong length field gives kMsgBadLength and only
// a message of matching length can give kMsgBadFormat. The field counts the bytes after the
// header: 06 for a 10-byte datagram. The 2000-byte case is longer than the 1024-byte buffer, and
// the last case guards the arithmetic: offset 8 plus 0xffff is 0x10007, which would wrap to 7 in
// 16 bits and look as if it were inside the message.
const ValidationCase kValidationCases[] = {
    {"header alone", "30 40 00 00", 0, kMsgOk},
    {"one element", "30 40 06 00 11 00 02 00 01 00", 0, kMsgOk},
    {"empty element", "30 40 04 00 01 00 00 00", 0, kMsgOk},
    {"3 bytes", "30 40 00", 0, kMsgBadLength},
    {"nothing", "", 0, kMsgBadLength},
    {"length field short", "30 40 02 00 11 00 02 00 01 00", 0, kMsgBadLength},
    {"length field long", "30 40 07 00 11 00 02 00 01 00", 0, kMsgBadLength},
    {"datagram past the buffer", "30 40 00 00", 2000, kMsgBadLength},
    {"element runs past the end", "30 40 06 00 11 00 03 00 01 00", 0, kMsgBadFormat},
    {"element header cut", "30 40 08 00 11 00 02 00 01 00 05 00", 0, kMsgBadFormat},
    {"one byte left over", "30 40 07 00 11 00 02 00 01 00 05", 0, kMsgBadFormat},
    {"length 0xffff past the end", "30 40 04 00 01 00 ff ff", 0, kMsgBadFormat},
};

TEST(MessageValidate, Cases) {
  for (const ValidationCase& c : kValidationCases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = Hex(c.bytes);
    DConmanMsg msg = DConmanMsg::Receive(1024);
    std::copy(bytes.begin(), bytes.end(), msg.ReceiveBuffer().begin());
    const size_t length = c.length != 0 ? c.length : bytes.size();
    EXPECT_EQ(msg.ValidateReceivedMessage(length), c.status == kMsgOk);
    EXPECT_EQ(msg.Status(), c.status);
  }
}

// A full buffer is not taken as a sign of truncation; what counts is the reported length of 10
// against the capacity, so 10 passes and 9 fails.
TEST(MessageValidate, DatagramFillingTheBufferExactly) {
  const std::vector<uint8_t> bytes = Hex("30 40 06 00 11 00 02 00 01 00");
  EXPECT_EQ(Received(bytes, 10).Status(), kMsgOk);
  EXPECT_EQ(Received(bytes, 9).Status(), kMsgBadLength);
}

TEST(MessageValidate, FailureSticksUntilReset) {
  DConmanMsg msg = Received(Hex("30 40 06 00 11 00 03 00 01 00"));
  ASSERT_EQ(msg.Status(), kMsgBadFormat);
  uint16_t id = 0;
  // The element is tag 0x11, but it claims 3 value bytes where 2 remain. After the failed
  // validation nothing can be read from the message.
  EXPECT_FALSE(msg.GetU16(true, 0x11, &id));

  // Reused for the next datagram, as the receive loop does.
  msg.ResetStatus();
  const std::vector<uint8_t> next = Hex("30 40 06 00 11 00 02 00 01 00");
  std::copy(next.begin(), next.end(), msg.ReceiveBuffer().begin());
  ASSERT_TRUE(msg.ValidateReceivedMessage(next.size()));
  EXPECT_TRUE(msg.GetU16(true, 0x11, &id));
  EXPECT_EQ(id, 1);
}

// Finish fixes the length field at 14, and the later append adds 6 bytes, so 18 declared bytes
// face 24 built ones. Finish must therefore be the last step before sending.
TEST(MessageValidate, TransmittedMessageChangedAfterFinishIsCaught) {
  DConmanMsg msg = Built(64);
  msg.Finish();
  msg.AppendU16(ELEM_PICK_ID, 1);  // the length field no longer covers this
  EXPECT_FALSE(msg.ValidateTransmittedMessage());
  EXPECT_EQ(msg.Status(), kMsgBadLength);
}

// ---- Reading ----

TEST(MessageRead, NothingIsReadableBeforeValidation) {
  DConmanMsg msg = DConmanMsg::Receive(64);
  const std::vector<uint8_t> bytes = Hex("30 40 06 00 11 00 02 00 01 00");
  std::copy(bytes.begin(), bytes.end(), msg.ReceiveBuffer().begin());
  uint16_t id = 0;
  EXPECT_FALSE(msg.GetU16(true, 0x11, &id));
  // The tag and the declared length come straight from the header, so they can be read before
  // validation, unlike the elements. The length includes the header: 6 + 4 = 10.
  EXPECT_EQ(msg.MessageTag(), 0x4030);
  EXPECT_EQ(msg.DeclaredLength(), 10u);
}

// True starts a search at the first element, false continues behind the last one read. The cursor
// belongs to the message and not to a tag, so reading one tag moves the start for all others.
// Running out of matches leaves the output and the message's status alone but drops the cursor.
TEST(MessageRead, RepeatedTagsInOrderThenNone) {
  DConmanMsg msg = Received(Hex("39 40 18 00  05 00 04 00 41 00 42 00  0b 00 04 00 00 00 00 00"
                                "05 00 04 00 43 00 44 00"));
  std::string name;
  ASSERT_TRUE(msg.GetString(true, ELEM_NODE_NAME, 15, &name));
  EXPECT_EQ(name, "AB");
  ASSERT_TRUE(msg.GetString(false, ELEM_NODE_NAME, 15, &name));
  EXPECT_EQ(name, "CD");
  EXPECT_FALSE(msg.GetString(false, ELEM_NODE_NAME, 15, &name));
  EXPECT_EQ(name, "CD");

  // The cursor is gone: continued reads fail even for a tag that exists, until a fresh search.
  uint32_t status = 1;
  EXPECT_FALSE(msg.GetU32(false, ELEM_STATUS, &status));
  EXPECT_TRUE(msg.GetU32(true, ELEM_STATUS, &status));
  EXPECT_EQ(status, 0u);
  // The status sits between the two names, so continuing from it finds the second name and skips
  // the first.
  EXPECT_TRUE(msg.GetString(false, ELEM_NODE_NAME, 15, &name));  // after the status
  EXPECT_EQ(name, "CD");
}

// There is no position to continue from until a first search has succeeded, even though the name
// is the first element.
TEST(MessageRead, ContinuedReadBeforeAnyReadFails) {
  DConmanMsg msg = Received(Hex("39 40 08 00 05 00 04 00 41 00 42 00"));
  std::string name;
  EXPECT_FALSE(msg.GetString(false, ELEM_NODE_NAME, 15, &name));
}

// A target identifier needs four value bytes and this one has three. The failure keeps the
// output's old value 9 and is not sticky, so the caller can still fetch the raw bytes.
TEST(MessageRead, InvalidElementLeavesTheCursorWhereItWas) {
  DConmanMsg msg = Received(Hex("30 40 0d 00  13 00 02 00 03 01  09 00 03 00 01 02 03"));
  uint16_t version = 0;
  ASSERT_TRUE(msg.GetU16(true, ELEM_VERSION, &version));
  DClid clid = DClid::FromValue(9);
  EXPECT_FALSE(msg.GetClid(false, ELEM_TARGET_CLID, &clid));
  EXPECT_EQ(clid, DClid::FromValue(9));
  // The failed read did not move past the element: a continued read finds it again.
  std::array<uint8_t, 3> bytes{};
  EXPECT_TRUE(msg.GetBytes(false, ELEM_TARGET_CLID, bytes));
  EXPECT_EQ(bytes, (std::array<uint8_t, 3>{1, 2, 3}));
}

// The limit counts UTF-8 bytes of the result, not characters or UTF-16 units. A longer string is
// shortened and still counts as a successful read.
TEST(MessageRead, StringsAreCutAtTheReadersSizeBetweenCharacters) {
  DConmanMsg msg = DConmanMsg::Transmit(64, CMMSG_JOIN, DClid::Null(), 0);
  ASSERT_TRUE(msg.AppendString(ELEM_NODE_NAME, "Z\xC3\xBCrich"));  // Zürich
  DConmanMsg read = Received(Copy(msg.Finish()));
  std::string name;
  ASSERT_TRUE(read.GetString(true, ELEM_NODE_NAME, 2, &name));
  EXPECT_EQ(name, "Z");  // ü takes two bytes and would not fit
  ASSERT_TRUE(read.GetString(true, ELEM_NODE_NAME, 3, &name));
  EXPECT_EQ(name, "Z\xC3\xBC");
  ASSERT_TRUE(read.GetString(true, ELEM_NODE_NAME, 100, &name));
  EXPECT_EQ(name, "Z\xC3\xBCrich");
}

TEST(MessageRead, TruncatedDatagramShowsItsWholeElements) {
  const std::vector<uint8_t> example = Hex(kFindAnchorExample);  // 56 bytes
  // Of the example's 56 bytes 32 arrive. The header, version, sender and sequence end at 4, 10, 18
  // and 26; the cloud name would run from 26 to 40 and is lost.
  DConmanMsg msg = DConmanMsg::Receive(32);
  std::copy_n(example.begin(), 32, msg.ReceiveBuffer().begin());
  ASSERT_FALSE(msg.ValidateReceivedMessage(example.size()));
  // Without the reset the kMsgBadLength of the failed validation would stick and make the getters
  // fail.
  msg.ResetStatus();

  ASSERT_TRUE(msg.ValidateTruncatedMessage());
  EXPECT_EQ(msg.DeclaredLength(), 56u);
  EXPECT_EQ(msg.MessageTag(), CMMSG_FIND_ANCHOR);
  uint32_t sequence = 0;
  EXPECT_TRUE(msg.GetU32(true, ELEM_SEQUENCE, &sequence));  // ends at byte 26
  EXPECT_EQ(sequence, 7u);
  std::string cloud;
  EXPECT_FALSE(msg.GetString(true, ELEM_CLOUD_NAME, 30, &cloud));  // cut at byte 32
}

// The declared 56 bytes fit into 64, so there was no cut. The truncated path is no lenient
// substitute for normal validation: it refuses such a message.
TEST(MessageRead, DatagramThatFitsWasNotTruncated) {
  const std::vector<uint8_t> example = Hex(kFindAnchorExample);
  DConmanMsg msg = DConmanMsg::Receive(64);
  std::copy(example.begin(), example.end(), msg.ReceiveBuffer().begin());
  EXPECT_FALSE(msg.ValidateTruncatedMessage());
  EXPECT_EQ(msg.Status(), kMsgBadLength);
}

// ---- Strings at the edges ----

TEST(MessageStrings, Utf8BecomesUtf16OnTheWire) {
  DConmanMsg msg = DConmanMsg::Transmit(64, CMMSG_JOIN, DClid::Null(), 0);
  // U+00FC, U+65E5 and U+1F600: one, one and two code units.
  ASSERT_TRUE(msg.AppendString(ELEM_NODE_NAME, "\xC3\xBC\xE6\x97\xA5\xF0\x9F\x98\x80"));
  const std::span<const uint8_t> all = msg.Finish();
  // The 18 leading bytes are skipped. The name takes four units, so its length is 8; U+1F600 is
  // sent as the surrogate pair D83D DE00, each unit low byte first.
  EXPECT_EQ(Copy(all.subspan(18)), Hex("05 00 08 00 fc 00 e5 65 3d d8 00 de"));
}

TEST(MessageStrings, IllFormedUtf8IsRefused) {
  DConmanMsg msg = DConmanMsg::Transmit(64, CMMSG_JOIN, DClid::Null(), 0);
  const size_t before = msg.Bytes().size();
  // The last byte opens a two-byte character that never ends. Nothing is written, not even the two
  // good letters before it.
  EXPECT_FALSE(msg.AppendString(ELEM_NODE_NAME, "PC\xC3"));
  EXPECT_EQ(msg.Status(), kMsgBadText);
  EXPECT_EQ(msg.Bytes().size(), before);
}

// ---- Reply sizing ----

TEST(ReplyBufferSize, Rule) {
  // Requests are rounded up to a multiple of 64 with a floor of 1024: 1025 becomes 1088 and 1500
  // becomes 1536. 65472 is the largest multiple that fits 16 bits; from 65473 on, the next would
  // be 65536, so the result stays at 0xFFFF.
  const struct {
    uint32_t requested;
    uint16_t capacity;
  } cases[] = {
      {0, 1024},     {100, 1024},   {999, 1024},   {1000, 1024},   {1024, 1024},
      {1025, 1088},  {1500, 1536},  {2176, 2176},  {65409, 65472}, {65472, 65472},
      {65473, 0xFFFF}, {65535, 0xFFFF}, {70000, 0xFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplyBufferSize(c.requested), c.capacity) << c.requested;
  }
}

// A request without a buffer size gets the minimum of 1024. In the second request dc 05 is 0x05dc
// = 1500, rounded up to 1536.
TEST(ReplyBufferSize, FromTheRequest) {
  DConmanMsg without = Received(Hex(
      "32 40 0e 00  13 00 02 00 03 01  14 00 04 00 ff ff ff ff"));
  EXPECT_EQ(ReplyBufferSize(&without), 1024);
  DConmanMsg with = Received(Hex(
      "32 40 14 00  13 00 02 00 03 01  14 00 04 00 ff ff ff ff  15 00 02 00 dc 05"));
  EXPECT_EQ(ReplyBufferSize(&with), 1536);
}

}  // namespace
