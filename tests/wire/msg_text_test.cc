// The printed form of datagrams in traces: names of tags, every value type decoded, values that
// do not decode and damaged datagrams shown in hex, and text that cannot reach the terminal raw.
#include "wire/msg_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/wire/hex.h"
#include "tests/wire/sample_messages.h"
#include "wire/protocol.h"

namespace {

using messaging::MessageTagText;
using messaging::MessageText;
using testmsg::Hex;

// The samples are built on the first call and kept in a static, so the returned reference stays
// valid for later callers. An unknown name records a test failure but does not stop the test; the
// first sample is returned because a reference must refer to something.
const std::vector<uint8_t>& Sample(const std::string& name) {
  static const std::vector<testmsg::SampleMessage> samples = testmsg::AllSampleMessages();
  for (const testmsg::SampleMessage& s : samples) {
    if (s.name == name) return s.bytes;
  }
  ADD_FAILURE() << "no sample " << name;
  return samples.front().bytes;
}

// A reply's tag is its request's tag plus one, and the printer knows which requests have replies.
// Numbers without a name are printed in hex, so element 99 becomes 0x0063.
TEST(MessageText, TagNames) {
  EXPECT_EQ(MessageTagText(CMMSG_FIND_ANCHOR), "CMMSG_FIND_ANCHOR");
  EXPECT_EQ(MessageTagText(CMMSG_FIND_ANCHOR + 1), "CMMSG_FIND_ANCHOR reply");
  EXPECT_EQ(MessageTagText(CMMSG_NODE_REMOVED), "CMMSG_NODE_REMOVED");
  EXPECT_EQ(MessageTagText(CMMSG_NODE_CHANGED + 1), "tag 0x4053");  // notices have no reply
  EXPECT_EQ(MessageTagText(CMMSG_PICK_START + 1), "CMMSG_PICK_START reply");
  EXPECT_EQ(MessageTagText(0x4010), "tag 0x4010");
  EXPECT_EQ(messaging::ElementTagText(ELEM_CLOUD_ID), "ELEM_CLOUD_ID");
  EXPECT_EQ(messaging::ElementTagText(99), "element 0x0063");
}

TEST(MessageText, EveryValueTypeDecoded) {
  EXPECT_EQ(MessageText(Sample("join_reply")),
            "CMMSG_JOIN reply, 117 bytes\n"
            "ELEM_VERSION 0x0103\n"
            "ELEM_SENDER 0.0\n"
            "ELEM_SEQUENCE 7\n"
            "ELEM_CLOUD_NAME \"Sales\"\n"
            "ELEM_DIR_INSTANCE 41\n"
            "ELEM_BUFFER_SIZE 0\n"
            "ELEM_STATUS 0x00000000 CLSTATUS_SUCCESS\n"
            "ELEM_CLOUD_ID 0x01d0a0b0c0d0e0f0\n"
            "ELEM_NODE_FACTS 0.5 perma 332211c9a0001234 anchor votes 5+mark type 12 instance 41"
            " address 10.1.2.3:7358 name \"PC1\"");
  const std::string pick = MessageText(Sample("pick_start"));
  // The search text starts with a line break and spans several lines, so it also pins the order of
  // the elements and that each starts its own line.
  EXPECT_NE(pick.find("\nELEM_PICK_ID 1\nELEM_TARGET_CLID 0.5\nELEM_SEQUENCE 7\n"
                      "ELEM_TARGETS [0.1, 0.2]"),
            std::string::npos)
      << pick;
  const std::string lookup = MessageText(Sample("lookup_self_reply"));
  EXPECT_NE(lookup.find("\nELEM_ADDRESS 10.1.2.3:40000\n"), std::string::npos) << lookup;
  const std::string refused = MessageText(Sample("pick_propose_reply"));
  EXPECT_NE(refused.find("\nELEM_STATUS 0xa6660083 CLSTATUS_OTHER_PICKEE\n"), std::string::npos)
      << refused;
}

// Guards against a new sample whose element has no name or no decoder: the three phrases are the
// ones the printer falls back to.
TEST(MessageText, EverySampleDecodesCleanly) {
  for (const testmsg::SampleMessage& sample : testmsg::AllSampleMessages()) {
    const std::string text = MessageText(sample.bytes);
    EXPECT_EQ(text.find("not valid"), std::string::npos) << text;
    EXPECT_EQ(text.find("malformed"), std::string::npos) << text;
    EXPECT_EQ(text.find("element 0x"), std::string::npos) << text;
  }
}

// The header declares 0x11 = 17 bytes: elements of 4+3, 4+2 and 4+0 bytes. The structure is
// therefore valid and only the values are at fault: a sender needs four bytes and a status cannot
// be empty. One bad value does not stop the elements after it from being printed.
TEST(MessageText, UndecodableValuesAndUnknownElementsInHex) {
  EXPECT_EQ(MessageText(Hex("3c 40 11 00  14 00 03 00 01 02 03  63 00 02 00 ab cd  0b 00 00 00")),
            "CMMSG_LEAVE, 21 bytes\n"
            "ELEM_SENDER (3 bytes, not valid) 01 02 03\n"
            "element 0x0063 (2 bytes) ab cd\n"
            "ELEM_STATUS (0 bytes, not valid)");
}

TEST(MessageText, StatusesWithoutANameAsNumbers) {
  EXPECT_EQ(MessageText(Hex("3d 40 08 00  0b 00 04 00 6f 00 00 00")),
            "CMMSG_LEAVE reply, 12 bytes\nELEM_STATUS 111");
}

// Three stages of damage: too short for the 4-byte header; a declared length of 9 where 6 bytes
// follow; and a correct length of 6 whose element claims 3 value bytes where 2 remain. The tag is
// named as soon as the header is complete.
TEST(MessageText, DamagedDatagramsInHex) {
  EXPECT_EQ(MessageText(Hex("32 40")), "2 bytes, not a message\n32 40");
  EXPECT_EQ(MessageText(Hex("32 40 09 00  13 00 02 00 03 01")),
            "CMMSG_FIND_ANCHOR, 10 bytes, malformed: length does not match the header\n"
            "32 40 09 00 13 00 02 00 03 01");
  EXPECT_EQ(MessageText(Hex("32 40 06 00  13 00 03 00 03 01")),
            "CMMSG_FIND_ANCHOR, 10 bytes, malformed: elements do not fill the message\n"
            "32 40 06 00 13 00 03 00 03 01");
}

TEST(MessageText, ControlCharactersAreEscaped) {
  DConmanMsg msg = DConmanMsg::Transmit(128, CMMSG_JOIN, DClid::Null(), 0);
  // The version is the first element, so cutting there leaves a bare header. The eight UTF-16
  // units of the name take 16 bytes, which with two 4-byte headers gives the 24 printed below.
  msg.TruncateAt(ELEM_VERSION);
  msg.AppendString(ELEM_NODE_NAME, "\x1b[2J\"\\\xC2\x9B\xC3\xBC");  // ESC, quote, CSI (C1), ü
  EXPECT_EQ(MessageText(msg.Finish()),
            "CMMSG_JOIN, 24 bytes\nELEM_NODE_NAME \"\\x1b[2J\\\"\\\\\\u009b\xC3\xBC\"");
}

}  // namespace
