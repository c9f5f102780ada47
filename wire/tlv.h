// The bottom of the datagram format: little-endian integers at an offset, and the walk over the
// tag-length-value elements of a message, each checked against the bytes that remain before any
// of it is read.
// Thread-compatible: callers synchronise (pure functions over caller-owned bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace messaging {

// REQUIRES: the bytes read or written lie inside the span.
uint16_t LoadU16(std::span<const uint8_t> bytes, size_t at);
uint32_t LoadU32(std::span<const uint8_t> bytes, size_t at);
uint64_t LoadU64(std::span<const uint8_t> bytes, size_t at);
void StoreU16(std::span<uint8_t> bytes, size_t at, uint16_t value);
void StoreU32(std::span<uint8_t> bytes, size_t at, uint32_t value);
void StoreU64(std::span<uint8_t> bytes, size_t at, uint64_t value);

// One element inside a message.
struct TlvElement {
  uint16_t tag = 0;
  size_t offset = 0;                // of its tag, from the start of the message
  std::span<const uint8_t> value;   // inside the message
  size_t end = 0;                   // offset just past the value
};

// The element whose tag lies at `offset`; nothing when its header or its value would run past
// the end of `message`.
std::optional<TlvElement> ElementAt(std::span<const uint8_t> message, size_t offset);

// True when the elements that follow the message header end exactly at the end of `message`.
bool ElementsFill(std::span<const uint8_t> message);

// The first element at or after `offset` with `tag`; nothing when none lies before the end or the
// walk meets an element that runs past it.
std::optional<TlvElement> FindElement(std::span<const uint8_t> message, size_t offset,
                                      uint16_t tag);

}  // namespace messaging
