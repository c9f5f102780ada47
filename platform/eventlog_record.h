// The layout of one event record as the event log store keeps it (the system event log record
// layout, little-endian): a fixed 56-byte header, the source and computer names, the insertion
// strings, the binary data, zero padding to a multiple of 4 and the length again at the end.
// Safe for concurrent use: the layout and pure functions.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

static_assert(std::endian::native == std::endian::little, "records are kept little-endian");

struct EventRecordHeader {
  uint32_t length;               // whole record, including the trailing length word
  uint32_t reserved;             // 0
  uint32_t recordNumber;         // filled by the store on append
  uint32_t timeGenerated;        // seconds since 1 January 1970
  uint32_t timeWritten;          // filled by the store on append
  uint32_t eventId;
  uint16_t eventType;            // kEventTypeError, kEventTypeWarning, kEventTypeInformation
  uint16_t numStrings;
  uint16_t eventCategory;
  uint16_t reservedFlags;        // 0
  uint32_t closingRecordNumber;  // 0
  uint32_t stringOffset;         // from the start of the record
  uint32_t userSidLength;        // 0
  uint32_t userSidOffset;        // 0
  uint32_t dataLength;
  uint32_t dataOffset;           // from the start of the record
};

static_assert(sizeof(EventRecordHeader) == 56);
static_assert(offsetof(EventRecordHeader, length) == 0);
static_assert(offsetof(EventRecordHeader, reserved) == 4);
static_assert(offsetof(EventRecordHeader, recordNumber) == 8);
static_assert(offsetof(EventRecordHeader, timeGenerated) == 12);
static_assert(offsetof(EventRecordHeader, timeWritten) == 16);
static_assert(offsetof(EventRecordHeader, eventId) == 20);
static_assert(offsetof(EventRecordHeader, eventType) == 24);
static_assert(offsetof(EventRecordHeader, numStrings) == 26);
static_assert(offsetof(EventRecordHeader, eventCategory) == 28);
static_assert(offsetof(EventRecordHeader, reservedFlags) == 30);
static_assert(offsetof(EventRecordHeader, closingRecordNumber) == 32);
static_assert(offsetof(EventRecordHeader, stringOffset) == 36);
static_assert(offsetof(EventRecordHeader, userSidLength) == 40);
static_assert(offsetof(EventRecordHeader, userSidOffset) == 44);
static_assert(offsetof(EventRecordHeader, dataLength) == 48);
static_assert(offsetof(EventRecordHeader, dataOffset) == 52);

inline constexpr uint16_t kEventTypeError = 1;
inline constexpr uint16_t kEventTypeWarning = 2;
inline constexpr uint16_t kEventTypeInformation = 4;

// Bounds the store accepts: the header and the trailing length at least; a record beyond the
// maximum is not one that any writer of this system builds.
inline constexpr uint32_t kEventRecordMinLength = sizeof(EventRecordHeader) + 4;
inline constexpr uint32_t kEventRecordMaxLength = 256 * 1024;

// True when `record` is one whole record by its framing: both length words equal its size, a
// multiple of 4 within the bounds above.
bool EventRecordFramed(std::span<const std::byte> record);

// The parts of a framed record; views into the record's bytes.
struct EventRecordView {
  EventRecordHeader header;
  std::string_view source;
  std::string_view computer;
  std::vector<std::string_view> strings;
  std::span<const std::byte> data;
};

// Splits a record into its parts, checking every offset, length and terminator against the bytes
// that are there: kErrorInvalidData for a record that does not hold together.
[[nodiscard]] uint32_t ParseEventRecord(std::span<const std::byte> record, EventRecordView* view);

}  // namespace platform
