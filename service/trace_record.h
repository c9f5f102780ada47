// The record layout of the binary trace file: a 34-byte little-endian header (type, length with
// the header, writing thread, UTC time as 100 ns units since 1601, an 18-byte address) and a
// payload, with the record types and the open record's payload. Shared by the writer and readers.
// Thread-compatible: callers synchronise (plain values and pure functions).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "service/addr_form.h"

// Record types.
enum : uint16_t {
  TRACE_OPEN = 0x9900,
  TRACE_CLOSE = 0x9901,
  TRACE_SENT = 0x9902,
  TRACE_RECEIVED = 0x9903,
  TRACE_LINE = 0x9904,
};

// Header field offsets and sizes.
inline constexpr size_t kTraceTypeAt = 0;
inline constexpr size_t kTraceLengthAt = 2;
inline constexpr size_t kTraceThreadAt = 4;
inline constexpr size_t kTraceTimeAt = 8;
inline constexpr size_t kTraceAddrAt = 16;
inline constexpr size_t kTraceHeaderSize = kTraceAddrAt + kAddrFormSize;
static_assert(kTraceHeaderSize == 34);

// The longest payload a record's 16-bit length leaves room for.
inline constexpr size_t kTraceMaxPayload = 0xFFFF - kTraceHeaderSize;
// The longest trace line, without a terminator.
inline constexpr size_t kTraceMaxLine = 80;

// The open record's payload: magic "&Cm&", format version, platform identifier, computer name.
inline constexpr uint32_t kTraceMagic = 0x266D4326;
inline constexpr uint32_t kTraceVersion = 2;
inline constexpr uint32_t kTracePlatformNt = 2;  // this system counts as the NT family
inline constexpr size_t kTraceNameSize = 16;
inline constexpr size_t kTraceOpenPayloadSize = 12 + kTraceNameSize;
static_assert(kTraceOpenPayloadSize == 28);

using TraceHeaderBytes = std::array<uint8_t, kTraceHeaderSize>;
using TraceOpenBytes = std::array<uint8_t, kTraceOpenPayloadSize>;

struct TraceHeader {
  uint16_t type = 0;
  uint16_t length = 0;  // header included
  uint32_t thread = 0;
  uint64_t time = 0;    // 100 ns units since 1 January 1601 UTC
  AddrForm addr{};      // all zero when the record has no peer
};

struct TraceOpenPayload {
  uint32_t magic = 0;
  uint32_t version = 0;
  uint32_t platform = 0;
  std::string computer;  // at most 15 characters
};

TraceHeaderBytes EncodeTraceHeader(const TraceHeader& header);
TraceHeader DecodeTraceHeader(const TraceHeaderBytes& bytes);

// The computer name is cut to 15 characters and zero-padded to 16.
TraceOpenBytes EncodeTraceOpen(const TraceOpenPayload& payload);
// False when the payload is not exactly the open record's size.
bool DecodeTraceOpen(std::span<const uint8_t> bytes, TraceOpenPayload* out);

