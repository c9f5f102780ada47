// The trace record layout against bytes written out by hand.
#include "platform/systime.h"
#include "service/trace_record.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Neighbouring bytes differ within the thread, the time and the IPv4 address, so a swapped byte
// order can't go unnoticed. Type, length, thread and time are stored low byte first; the port 7358
// is stored high byte first, as 1C BE.
TEST(TraceRecord, HeaderMatchesHandWrittenBytes) {
  TraceHeader header;
  header.type = TRACE_SENT;
  header.length = 34 + 5;
  header.thread = 0x01020304;
  header.time = 0x0102030405060708;
  header.addr = MakeInetAddrForm(6, {10, 1, 2, 3}, 7358);
  const TraceHeaderBytes byHand = {
      0x02, 0x99,                                      // type
      0x27, 0x00,                                      // length 39
      0x04, 0x03, 0x02, 0x01,                          // thread
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // time
      0x06, 0x00, 0x02, 0x00, 0x1C, 0xBE, 10, 1, 2, 3,  // address: length, family, port, IPv4
      0, 0, 0, 0, 0, 0, 0, 0,
  };
  EXPECT_EQ(EncodeTraceHeader(header), byHand);

  // Decodes the handwritten bytes and not the encoder's output, so the same mistake in both
  // directions can't cancel itself out.
  const TraceHeader decoded = DecodeTraceHeader(byHand);
  EXPECT_EQ(decoded.type, header.type);
  EXPECT_EQ(decoded.length, header.length);
  EXPECT_EQ(decoded.thread, header.thread);
  EXPECT_EQ(decoded.time, header.time);
  EXPECT_EQ(decoded.addr, header.addr);
}

// The decoder must return the name without its zero padding. It also has to refuse 27 bytes, one
// short of the full 28.
TEST(TraceRecord, OpenPayloadMatchesHandWrittenBytes) {
  const TraceOpenPayload open{kTraceMagic, kTraceVersion, kTracePlatformNt, "NODE1"};
  const TraceOpenBytes byHand = {
      '&', 'C', 'm', '&',  // magic 0x266D4326, little-endian
      2, 0, 0, 0,          // version
      2, 0, 0, 0,          // platform: the NT family
      'N', 'O', 'D', 'E', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  };
  EXPECT_EQ(EncodeTraceOpen(open), byHand);

  TraceOpenPayload decoded;
  ASSERT_TRUE(DecodeTraceOpen(byHand, &decoded));
  EXPECT_EQ(decoded.magic, kTraceMagic);
  EXPECT_EQ(decoded.version, 2u);
  EXPECT_EQ(decoded.platform, 2u);
  EXPECT_EQ(decoded.computer, "NODE1");
  EXPECT_FALSE(DecodeTraceOpen(std::span(byHand).first(27), &decoded));
}

// The name field starts at byte 12 and has 16 bytes, the last of which stays zero. Of the 19
// letters, 15 remain: 'O' lands in byte 26 and the terminator in byte 27.
TEST(TraceRecord, ComputerNameIsCutToFifteenAndStaysTerminated) {
  const TraceOpenPayload open{kTraceMagic, kTraceVersion, kTracePlatformNt,
                              "ABCDEFGHIJKLMNOPQRS"};
  const TraceOpenBytes bytes = EncodeTraceOpen(open);
  EXPECT_EQ(bytes[12 + 14], 'O');
  EXPECT_EQ(bytes[12 + 15], 0);
  TraceOpenPayload decoded;
  ASSERT_TRUE(DecodeTraceOpen(bytes, &decoded));
  EXPECT_EQ(decoded.computer, "ABCDEFGHIJKLMNO");
}

// 100 ns units since 1601: the Unix epoch is 116444736000000000. The bounds are read from the
// same clock at full precision: time() reads a coarse clock that may still show the last second
// when the precise one has passed into the next.
TEST(TraceRecord, TimeIsCountedFrom1601) {
  const auto filetime = [] {
    const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<uint64_t>(since1970.count()) / 100 + 116444736000000000ull;
  };
  const uint64_t before = filetime();
  const uint64_t now = platform::SystemTimeNow();
  const uint64_t after = filetime();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
