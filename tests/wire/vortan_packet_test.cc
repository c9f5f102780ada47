/*
 * Checks the engine's request packet from both ends: building it from a control code, data and an
 * optional out area, and parsing it as the engine does. The expected bytes spell out the layout:
 * four little-endian 32-bit words (version, control code, out-area flag, data length), then the
 * data, then the out area. A flagged request's data is an 8-byte descriptor whose second word, at
 * byte 20, holds the out size. The reply is written into the same packet, so one vector serves as
 * request and answer.
 */
#include "wire/vortan_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "service/status.h"

namespace {

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(EnginePacketTest, APlainRequestIsTheHeaderAndItsData) {
  std::vector<std::byte> packet;
  ASSERT_EQ(BuildEnginePacket(J_NODEDIR_SET_INSTANCE, Bytes({5, 0, 0, 0}), false, {}, &packet),
            CLSTATUS_SUCCESS);
  EXPECT_EQ(packet, Bytes({0x09, 0, 1, 0, 74, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0}));
}

TEST(EnginePacketTest, AnOutAreaFollowsTheDescriptorAndOnlyTheReturnedPartComesBack) {
  // Six bytes are offered but the descriptor asks for 4, so 0xA5 and 0xA6 stay out of the packet.
  const std::vector<std::byte> out = Bytes({0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
  std::vector<std::byte> packet;
  ASSERT_EQ(BuildEnginePacket(J_NODEDIR_GET, Bytes({0x78, 0x56, 0x34, 0x12, 4, 0, 0, 0}), true, out,
                              &packet),
            CLSTATUS_SUCCESS);
  EXPECT_EQ(packet, Bytes({0x09, 0, 1, 0, 75, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0,
                           0x78, 0x56, 0x34, 0x12, 4, 0, 0, 0, 0xA1, 0xA2, 0xA3, 0xA4}));

  // The engine answers in place, returning 2 of the 4 bytes.
  EnginePacketView view;
  ASSERT_EQ(ParseEnginePacket(packet, &view), CLSTATUS_SUCCESS);
  ASSERT_EQ(view.outArea.size(), 4u);
  // The view refers to packet's own bytes, so these writes and the new size land in the vector
  // that ReturnedOutArea reads below.
  view.outArea[0] = std::byte{0x11};
  view.outArea[1] = std::byte{0x22};
  SetReturnedOutSize(view, 2);
  const std::span<const std::byte> returned = ReturnedOutArea(packet);
  EXPECT_EQ(std::vector<std::byte>(returned.begin(), returned.end()), Bytes({0x11, 0x22}));
}

TEST(EnginePacketTest, AnEngineClaimingMoreThanTheOutAreaIsHeldToIt) {
  std::vector<std::byte> out = Bytes({1, 2});
  std::vector<std::byte> packet;
  ASSERT_EQ(
      BuildEnginePacket(J_NODEDIR_LIST_CLIDS, Bytes({0, 0, 0, 0, 2, 0, 0, 0}), true, out, &packet),
      CLSTATUS_SUCCESS);
  // The area holds 2 bytes, so a claim of 255 must be cut to 2, or a reader would run past the
  // packet's end.
  packet[20] = std::byte{0xFF};  // returned size word: 255
  EXPECT_EQ(ReturnedOutArea(packet).size(), 2u);
}

TEST(EnginePacketTest, RefusedRequestsAreRefusedBeforeAnyPacketExists) {
  std::vector<std::byte> out(100);
  std::vector<std::byte> packet;
  // A flagged request whose data is not an 8-byte descriptor.
  EXPECT_EQ(BuildEnginePacket(J_NODEDIR_GET, Bytes({0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0}), true, out, &packet),
            CLSTATUS_BAD_CLAPPLET_PARAM);
  EXPECT_EQ(BuildEnginePacket(J_NODEDIR_GET, Bytes({0, 0, 0, 0}), true, out, &packet), CLSTATUS_BAD_CLAPPLET_PARAM);
  // An out area larger than the caller's buffer.
  EXPECT_EQ(BuildEnginePacket(J_NODEDIR_GET, Bytes({0, 0, 0, 0, 101, 0, 0, 0}), true, out, &packet),
            CLSTATUS_BAD_CLAPPLET_PARAM);
  // More than one device control carries.
  std::vector<std::byte> huge(70000);
  EXPECT_EQ(BuildEnginePacket(J_NODEDIR_ADD, huge, false, {}, &packet), CLSTATUS_BAD_CLAPPLET_PARAM);
  // The calls above share this vector, so a refusal that had written anything into it would show
  // here.
  EXPECT_TRUE(packet.empty());
}

TEST(EnginePacketTest, ANullOutBufferSendsAnEmptyOutArea) {
  std::vector<std::byte> packet;
  ASSERT_EQ(BuildEnginePacket(J_NODEDIR_GET, Bytes({0, 0, 0, 0, 100, 0, 0, 0}), true, {}, &packet),
            CLSTATUS_SUCCESS);
  // 16 header bytes and the 8-byte descriptor. The 100 asked for becomes 0 in the size word, to
  // match the empty area.
  EXPECT_EQ(packet.size(), 24u);
  EXPECT_EQ(packet[20], std::byte{0});
}

TEST(EnginePacketTest, TheEngineRejectsEveryPacketThatDoesNotFrameExactly) {
  std::vector<std::byte> good;
  ASSERT_EQ(BuildEnginePacket(J_NODEDIR_GET, Bytes({0, 0, 0, 0, 4, 0, 0, 0}), true,
                              Bytes({1, 2, 3, 4}), &good),
            CLSTATUS_SUCCESS);
  struct Case {
    const char* what;
    size_t offset;  // byte changed, or the cut when `cut`
    int value;
    bool cut;
    ClStatus status;
  };
  // The good packet has 28 bytes: 16 of header, 8 of descriptor, 4 of out area. A data length of
  // 0x40 exceeds the 12 bytes after the header; a length of 12 fits them exactly and is refused as
  // a descriptor of the wrong size.
  const Case cases[] = {
      {"version", 0, 0x0A, false, CLSTATUS_STRUCTURE_MISMATCH},
      {"flag 2", 8, 2, false, CLSTATUS_BAD_CLAPPLET_PARAM},
      {"flag 0 with an out area", 8, 0, false, CLSTATUS_BAD_CLAPPLET_PARAM},
      {"data longer than the packet", 12, 0x40, false, CLSTATUS_BAD_CLAPPLET_PARAM},
      {"descriptor of 12 bytes", 12, 12, false, CLSTATUS_BAD_CLAPPLET_PARAM},
      {"out size not the area's", 20, 3, false, CLSTATUS_BAD_CLAPPLET_PARAM},
      {"short header", 15, 0, true, CLSTATUS_STRUCTURE_MISMATCH},
      {"out area cut", 27, 0, true, CLSTATUS_BAD_CLAPPLET_PARAM},
  };
  for (const Case& c : cases) {
    // A new copy for each case keeps one case's damage out of the next.
    std::vector<std::byte> packet = good;
    if (c.cut) {
      packet.resize(c.offset);
    } else {
      packet[c.offset] = static_cast<std::byte>(c.value);
    }
    EnginePacketView view;
    EXPECT_EQ(ParseEnginePacket(packet, &view), c.status) << c.what;
  }
  // Every prefix of the good packet is refused; only the whole one passes.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<std::byte> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EnginePacketView view;
    EXPECT_NE(ParseEnginePacket(cut, &view), CLSTATUS_SUCCESS) << n;
  }
}

}  // namespace
