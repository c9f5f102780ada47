/*
 * Converts trace headers and the open payload to and from fixed byte arrays. Values are shifted
 * byte by byte, so neither host byte order nor struct padding reaches the file. Encoders and
 * decoders share the same offsets and must change together. Field values are not judged here; for
 * headers CheckTraceHeader does that.
 */
#include "service/trace_record.h"

#include <algorithm>
#include <ctime>

namespace {

constexpr size_t kOpenMagicAt = 0;
constexpr size_t kOpenVersionAt = 4;
constexpr size_t kOpenPlatformAt = 8;
constexpr size_t kOpenNameAt = 12;
static_assert(kOpenNameAt + kTraceNameSize == kTraceOpenPayloadSize);

template <typename T>
void PutLittle(uint8_t* at, T value) {
  // The lowest byte goes first: 0x9902 is stored as 02 99.
  for (size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

template <typename T>
T GetLittle(const uint8_t* at) {
  T value = 0;
  // The inner cast widens before shifting; a 64-bit value needs shifts up to 56, too far for an
  // int.
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(at[i]) << (8 * i));
  return value;
}

}  // namespace

TraceHeaderBytes EncodeTraceHeader(const TraceHeader& header) {
  TraceHeaderBytes bytes{};
  PutLittle(&bytes[kTraceTypeAt], header.type);
  PutLittle(&bytes[kTraceLengthAt], header.length);
  PutLittle(&bytes[kTraceThreadAt], header.thread);
  PutLittle(&bytes[kTraceTimeAt], header.time);
  std::copy(header.addr.begin(), header.addr.end(), bytes.begin() + kTraceAddrAt);
  return bytes;
}

TraceHeader DecodeTraceHeader(const TraceHeaderBytes& bytes) {
  TraceHeader header;
  header.type = GetLittle<uint16_t>(&bytes[kTraceTypeAt]);
  header.length = GetLittle<uint16_t>(&bytes[kTraceLengthAt]);
  header.thread = GetLittle<uint32_t>(&bytes[kTraceThreadAt]);
  header.time = GetLittle<uint64_t>(&bytes[kTraceTimeAt]);
  std::copy_n(bytes.begin() + kTraceAddrAt, kAddrFormSize, header.addr.begin());
  return header;
}

TraceOpenBytes EncodeTraceOpen(const TraceOpenPayload& payload) {
  // The zero fill also ends and pads the name: a 5-character name takes bytes 12 to 16, and 17 to
  // 27 stay zero.
  TraceOpenBytes bytes{};
  PutLittle(&bytes[kOpenMagicAt], payload.magic);
  PutLittle(&bytes[kOpenVersionAt], payload.version);
  PutLittle(&bytes[kOpenPlatformAt], payload.platform);
  const size_t nameLength = std::min(payload.computer.size(), kTraceNameSize - 1);
  std::copy_n(payload.computer.begin(), nameLength, bytes.begin() + kOpenNameAt);
  return bytes;
}

bool DecodeTraceOpen(std::span<const uint8_t> bytes, TraceOpenPayload* out) {
  // Every fixed offset below depends on this size check.
  if (bytes.size() != kTraceOpenPayloadSize) return false;
  out->magic = GetLittle<uint32_t>(&bytes[kOpenMagicAt]);
  out->version = GetLittle<uint32_t>(&bytes[kOpenVersionAt]);
  out->platform = GetLittle<uint32_t>(&bytes[kOpenPlatformAt]);
  const auto name = bytes.subspan(kOpenNameAt, kTraceNameSize);
  // Without a zero byte the search stops at the field's end, giving all 16 characters.
  const auto end = std::find(name.begin(), name.end(), uint8_t{0});
  out->computer.assign(name.begin(), end);
  return true;
}

