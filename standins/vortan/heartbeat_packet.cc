/*
 * Turns a Heartbeat into its fixed-size datagram and back. Both directions share the offsets below
 * and the PutWord and GetWord pair, so the layout does not depend on the host's byte order.
 * Decoding makes all its checks before it writes the first field, so a refused datagram leaves the
 * caller's Heartbeat untouched.
 */
#include "standins/vortan/heartbeat_packet.h"

#include <cstring>

namespace {

constexpr uint8_t kMagic[4] = {'V', 'H', 'B', '1'};
constexpr uint32_t kVersion = 3;
constexpr uint32_t kFlagHello = 1u << 0;

constexpr size_t kVersionOffset = 4;
constexpr size_t kCloudOffset = 8;
constexpr size_t kClidOffset = 16;
constexpr size_t kInstanceOffset = 20;
constexpr size_t kFlagsOffset = 24;
// The digest takes the last 8 bytes, 28 to 35, which ends the datagram at kHeartbeatSize. A new or
// wider field changes that size and the offsets after it.
constexpr size_t kDigestOffset = 28;

void PutWord(uint8_t* at, uint32_t value) {
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetWord(const uint8_t* at) {
  // Each byte is widened to unsigned before its shift; as a promoted int, a top byte of 0x80 or
  // more would be shifted into the sign bit.
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

std::array<uint8_t, kHeartbeatSize> EncodeHeartbeat(const Heartbeat& heartbeat) {
  std::array<uint8_t, kHeartbeatSize> out{};
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  PutWord(out.data() + kVersionOffset, kVersion);
  const std::array<uint8_t, kCloudIdBytes> cloud = heartbeat.cloud.ToBytes();
  std::memcpy(out.data() + kCloudOffset, cloud.data(), cloud.size());
  PutWord(out.data() + kClidOffset, heartbeat.clid.Value());
  PutWord(out.data() + kInstanceOffset, heartbeat.instance);
  PutWord(out.data() + kFlagsOffset, heartbeat.hello ? kFlagHello : 0);
  PutWord(out.data() + kDigestOffset, static_cast<uint32_t>(heartbeat.digest));
  PutWord(out.data() + kDigestOffset + 4, static_cast<uint32_t>(heartbeat.digest >> 32));
  return out;
}

bool DecodeHeartbeat(std::span<const uint8_t> datagram, Heartbeat* heartbeat) {
  // The exact size comes first because every read below uses a fixed offset and relies on it to
  // stay inside the datagram.
  if (datagram.size() != kHeartbeatSize) return false;
  if (std::memcmp(datagram.data(), kMagic, sizeof kMagic) != 0) return false;
  if (GetWord(datagram.data() + kVersionOffset) != kVersion) return false;
  const DClid clid = DClid::FromBytes(datagram.subspan<kClidOffset, kClidBytes>());
  if (clid.IsNull()) return false;
  const uint32_t flags = GetWord(datagram.data() + kFlagsOffset);
  // A flag word of 3 leaves 2 after the mask and is refused; 0 and 1 pass.
  if ((flags & ~kFlagHello) != 0) return false;
  heartbeat->cloud = DCloudId::FromBytes(datagram.subspan<kCloudOffset, kCloudIdBytes>());
  heartbeat->clid = clid;
  heartbeat->instance = GetWord(datagram.data() + kInstanceOffset);
  heartbeat->hello = (flags & kFlagHello) != 0;
  // The high word is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
  // undefined.
  heartbeat->digest = GetWord(datagram.data() + kDigestOffset) |
                      static_cast<uint64_t>(GetWord(datagram.data() + kDigestOffset + 4)) << 32;
  return true;
}
