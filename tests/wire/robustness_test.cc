// Every message type, encoded, then damaged: each prefix of it cut off and each bit flipped in
// turn. A damaged datagram is refused with a status or read without harm, never a crash; readers
// never see past the validated bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/wire/read_all.h"
#include "tests/wire/sample_messages.h"
#include "wire/protocol.h"

namespace {

using testmsg::AllSampleMessages;
using testmsg::SampleMessage;

// A receive message holding exactly `bytes` in a buffer of their size (at least 4), so that
// any read past them would leave the allocation.
DConmanMsg Hold(const std::vector<uint8_t>& bytes) {
  DConmanMsg msg = DConmanMsg::Receive(static_cast<uint16_t>(std::max<size_t>(bytes.size(), 4)));
  std::copy(bytes.begin(), bytes.end(), msg.ReceiveBuffer().begin());
  return msg;
}

TEST(MessageRobustness, EverySampleIsValidAndReadable) {
  for (const SampleMessage& sample : AllSampleMessages()) {
    SCOPED_TRACE(sample.name);
    DConmanMsg msg = Hold(sample.bytes);
    ASSERT_TRUE(msg.ValidateReceivedMessage(sample.bytes.size()));
    EXPECT_GT(testmsg::ReadEverything(&msg), 0u);
    EXPECT_EQ(msg.Status(), kMsgOk);
  }
}

TEST(MessageRobustness, EveryPrefixIsRefusedForItsLength) {
  for (const SampleMessage& sample : AllSampleMessages()) {
    SCOPED_TRACE(sample.name);
    for (size_t length = 0; length < sample.bytes.size(); ++length) {
      const std::vector<uint8_t> cut(sample.bytes.begin(), sample.bytes.begin() + length);
      DConmanMsg msg = Hold(cut);
      EXPECT_FALSE(msg.ValidateReceivedMessage(length)) << length;
      EXPECT_EQ(msg.Status(), kMsgBadLength) << length;
      testmsg::ReadEverything(&msg);  // reads fail quietly on a refused message
    }
  }
}

TEST(MessageRobustness, EveryBitFlipIsRefusedOrReadSafely) {
  size_t refused = 0;
  size_t accepted = 0;
  for (const SampleMessage& sample : AllSampleMessages()) {
    SCOPED_TRACE(sample.name);
    for (size_t at = 0; at < sample.bytes.size(); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        std::vector<uint8_t> bytes = sample.bytes;
        bytes[at] ^= static_cast<uint8_t>(1u << bit);
        DConmanMsg msg = Hold(bytes);
        if (msg.ValidateReceivedMessage(bytes.size())) {
          ++accepted;
          testmsg::ReadEverything(&msg);
          EXPECT_EQ(msg.Status(), kMsgOk);
        } else {
          ++refused;
          EXPECT_TRUE(msg.Status() == kMsgBadLength || msg.Status() == kMsgBadFormat)
              << "byte " << at << " bit " << bit << " status " << msg.Status();
        }
      }
    }
  }
  // A flip in the header's length field is always caught; a flip in a value never is.
  EXPECT_GT(refused, 0u);
  EXPECT_GT(accepted, 0u);
}

}  // namespace
