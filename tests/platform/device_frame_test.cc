/*
 * Checks the framing of the device stream both ways: requests and completions are encoded to exact
 * bytes, and a reader cuts a stream back into frames. Each frame begins with a little-endian
 * length that counts itself. Bytes go in through Feed, and Next is called until it has no whole
 * frame left.
 */
#include "platform/device_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(DeviceFrameTest, RequestAndCompletionFramesAreLaidOutAsWritten) {
  const std::vector<std::byte> buffer = Bytes({0xAA, 0xBB, 0xCC});
  // Length, kind, id and code take 16 bytes, and the three buffer bytes make 19. The code
  // 0xFFFE2014 is written lowest byte first.
  EXPECT_EQ(EncodeRequestFrame(kDeviceRequestControl, 0x01020304, 0xFFFE2014, buffer),
            Bytes({19, 0, 0, 0, 1, 0, 0, 0, 4, 3, 2, 1, 0x14, 0x20, 0xFE, 0xFF, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(EncodeRequestFrame(kDeviceRequestCancel, 7, 0, {}),
            Bytes({16, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}));
  // A completion has no kind: its id follows the length directly, then come the status and the
  // byte count.
  EXPECT_EQ(EncodeCompletionFrame(7, 0xE666007D, 3, buffer),
            Bytes({19, 0, 0, 0, 7, 0, 0, 0, 0x7D, 0, 0x66, 0xE6, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC}));
}

TEST(DeviceFrameTest, ReaderWaitsForWholeFramesFedInAnyCut) {
  const std::vector<std::byte> one = EncodeCompletionFrame(1, 0, 2, Bytes({9, 8}));
  const std::vector<std::byte> two = EncodeCompletionFrame(2, 5, 0, {});
  std::vector<std::byte> stream = one;
  stream.insert(stream.end(), two.begin(), two.end());
  // The frames take 18 and 16 bytes, so the cuts run from 0 to 34: inside a length word, on the
  // border at 18, and at both ends, where one part is empty.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    DeviceFrameReader reader;
    std::vector<uint32_t> ids;
    DeviceFrame frame;
    for (std::span<const std::byte> part : {std::span(stream).first(cut), std::span(stream).subspan(cut)}) {
      reader.Feed(part);
      while (reader.Next(&frame) == FrameStatus::kFrame) {
        // word1 is the id in a completion, but the kind in a request.
        ids.push_back(frame.header.word1);
        if (frame.header.word1 == 1) {
          EXPECT_EQ(frame.body.size(), 2u) << "cut " << cut;
        }
      }
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2})) << "cut " << cut;
    EXPECT_EQ(reader.Pending(), 0u);
  }
}

TEST(DeviceFrameTest, ShortFramesAreCutByTheirLengthAndImpossibleLengthsBreakTheStream) {
  // A frame may be shorter than the 16-byte header, and words it does not reach read as 0: length
  // 12 still holds word2, length 4 only itself. Length 3 could not cover its own length word.
  // Three bytes are not yet a readable length, so the reader waits.
  struct Case {
    std::vector<std::byte> bytes;
    FrameStatus status;
    uint32_t word2;  // the id word of a request, when the frame holds it
  };
  const Case cases[] = {
      {Bytes({12, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0}), FrameStatus::kFrame, 9},
      {Bytes({4, 0, 0, 0}), FrameStatus::kFrame, 0},
      {Bytes({3, 0, 0, 0}), FrameStatus::kBroken, 0},
      {Bytes({0, 0, 0, 0}), FrameStatus::kBroken, 0},
      {Bytes({0x11, 0, 1, 0}), FrameStatus::kBroken, 0},  // 65553: above the largest frame
      {Bytes({16, 0, 0}), FrameStatus::kNeedMore, 0},
  };
  for (const Case& c : cases) {
    DeviceFrameReader reader;
    reader.Feed(c.bytes);
    DeviceFrame frame;
    EXPECT_EQ(reader.Next(&frame), c.status) << c.bytes.size();
    if (c.status != FrameStatus::kFrame) continue;
    EXPECT_EQ(frame.declaredLength, c.bytes.size());
    EXPECT_EQ(frame.header.word2, c.word2);
    EXPECT_TRUE(frame.body.empty());
  }
}

}  // namespace
}  // namespace platform
