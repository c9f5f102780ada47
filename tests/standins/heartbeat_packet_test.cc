/*
 * Checks the heartbeat encoder and decoder against one packet written out by hand, so that a
 * mistake made alike in both still shows. Copies of those bytes, each altered in one way, then
 * show what the decoder refuses.
 */
#include "standins/vortan/heartbeat_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "service/events.h"
#include "standins/vortan/hb_events.h"

namespace {

// 36 bytes, integers little-endian: cloud at 8, clid at 16 (0x105 is 05 01 00 00), instance at 20,
// flags at 24, digest at 28.
const std::vector<uint8_t> kHeartbeat = {'V',  'H',  'B',  '1',  3,    0,    0,    0,    0x88,
                                         0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x05, 0x01,
                                         0,    0,    9,    0,    0,    0,    0,    0,    0,
                                         0,    0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12};
constexpr size_t kFlags = 24;

TEST(HeartbeatPacketTest, IsLaidOutAsWritten) {
  for (const bool hello : {false, true}) {
    const Heartbeat h{DCloudId(0x1122334455667788ull), DClid::FromValue(0x105), 9, hello,
                      0x123456789ABCDEF0ull};
    std::vector<uint8_t> expected = kHeartbeat;
    expected[kFlags] = hello ? 1 : 0;
    const auto bytes = EncodeHeartbeat(h);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected) << hello;
    Heartbeat back;
    ASSERT_TRUE(DecodeHeartbeat(expected, &back));
    EXPECT_EQ(back.cloud, h.cloud);
    EXPECT_EQ(back.clid, h.clid);
    EXPECT_EQ(back.instance, 9u);
    EXPECT_EQ(back.hello, hello);
    EXPECT_EQ(back.digest, h.digest);
  }
}

TEST(HeartbeatPacketTest, AnythingElseIsDropped) {
  Heartbeat out;
  // Every shorter prefix, from empty to 35 bytes.
  for (size_t n = 0; n < kHeartbeat.size(); ++n) {
    EXPECT_FALSE(DecodeHeartbeat(std::span(kHeartbeat).first(n), &out)) << n;
  }
  std::vector<uint8_t> longer = kHeartbeat;
  longer.push_back(0);
  EXPECT_FALSE(DecodeHeartbeat(longer, &out));
  // kFlags itself is left out, since flipping its low bit gives a valid hello packet; the flag
  // bytes at 25 and 27 must stay zero.
  for (const size_t at : {size_t{0}, size_t{3}, size_t{4}, kFlags + 1, kFlags + 3}) {
    std::vector<uint8_t> flipped = kHeartbeat;
    flipped[at] ^= 0x01;
    EXPECT_FALSE(DecodeHeartbeat(flipped, &out)) << at;
  }
  std::vector<uint8_t> nullClid = kHeartbeat;
  // A clid of 0xFFFFFFFF is refused although the length and the other fields are right.
  for (size_t i = 16; i < 20; ++i) nullClid[i] = 0xFF;
  EXPECT_FALSE(DecodeHeartbeat(nullClid, &out));
}

TEST(HeartbeatEventsTest, AreTheEventsOfTheTable) {
  EXPECT_STREQ(EventName(HBEV_CONNUP), "HBEV_CONNUP");
  EXPECT_STREQ(EventName(HBEV_CONNDOWN), "HBEV_CONNDOWN");
  EXPECT_STREQ(EventName(HBEV_QUORUM), "HBEV_QUORUM");
  EXPECT_STREQ(EventName(HBEV_NOQUORUM), "HBEV_NOQUORUM");
}

}  // namespace
