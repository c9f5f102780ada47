/*
 * Reads and writes little-endian integers and steps through the elements of a message. The integer
 * functions share one range check and one byte loop. ElementAt decodes a single element and gives
 * the offset just past it, and the two walks feed that offset back in until the message ends or an
 * element does not fit.
 */
#include "wire/tlv.h"

#include "platform/assert.h"
#include "wire/tags.h"

namespace messaging {
namespace {

void CheckRange(std::span<const uint8_t> bytes, size_t at, size_t width) {
  // Compares by subtraction because at + width could wrap around; the first test keeps the
  // subtraction itself from wrapping.
  TREVEL_ASSERT_F(at <= bytes.size() && width <= bytes.size() - at, "at=%zu width=%zu size=%zu",
                  at, width, bytes.size());
}

uint64_t LoadLe(std::span<const uint8_t> bytes, size_t at, size_t width) {
  CheckRange(bytes, at, width);
  uint64_t value = 0;
  // Goes from the highest byte down: the bytes 34 12 (hex) give 0x12, then 0x1234.
  for (size_t i = width; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

void StoreLe(std::span<uint8_t> bytes, size_t at, size_t width, uint64_t value) {
  CheckRange(bytes, at, width);
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

uint16_t LoadU16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(LoadLe(bytes, at, 2));
}
uint32_t LoadU32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(LoadLe(bytes, at, 4));
}
uint64_t LoadU64(std::span<const uint8_t> bytes, size_t at) { return LoadLe(bytes, at, 8); }
void StoreU16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
  StoreLe(bytes, at, 2, value);
}
void StoreU32(std::span<uint8_t> bytes, size_t at, uint32_t value) {
  StoreLe(bytes, at, 4, value);
}
void StoreU64(std::span<uint8_t> bytes, size_t at, uint64_t value) {
  StoreLe(bytes, at, 8, value);
}

// The header is read in place once its bytes are known to be there: this runs for every element
// a reader passes over.
std::optional<TlvElement> ElementAt(std::span<const uint8_t> message, size_t offset) {
  if (offset > message.size() || message.size() - offset < kHeaderSize) return std::nullopt;
  const uint8_t* header = message.data() + offset;
  const auto tag = static_cast<uint16_t>(header[0] | (header[1] << 8));
  const size_t length = static_cast<size_t>(header[TAG_SIZE] | (header[TAG_SIZE + 1] << 8));
  const size_t valueAt = offset + kHeaderSize;
  if (length > message.size() - valueAt) return std::nullopt;
  // The end is at least 4 past the offset even for an empty value, so a walk cannot stall.
  return TlvElement{tag, offset, message.subspan(valueAt, length), valueAt + length};
}

bool ElementsFill(std::span<const uint8_t> message) {
  // A bare message header with no elements counts as filled; one to three stray bytes at the end
  // do not.
  if (message.size() < kHeaderSize) return false;
  size_t offset = kHeaderSize;
  while (offset < message.size()) {
    const std::optional<TlvElement> element = ElementAt(message, offset);
    if (!element) return false;
    offset = element->end;
  }
  return true;
}

std::optional<TlvElement> FindElement(std::span<const uint8_t> message, size_t offset,
                                      uint16_t tag) {
  while (offset < message.size()) {
    const std::optional<TlvElement> element = ElementAt(message, offset);
    // A malformed element ends the search with the same empty result as a missing tag. To find a
    // repeated tag again, continue from the end of the element returned.
    if (!element || element->tag == tag) return element;
    offset = element->end;
  }
  return std::nullopt;
}

}  // namespace messaging
