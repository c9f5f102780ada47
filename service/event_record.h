// Building one event record of the configuration manager's reporter, byte for byte in the layout
// of platform/eventlog_record.h, with RecordNumber and TimeWritten left 0 for the store to fill.
// Safe for concurrent use: pure functions. WriteEventRecord is also async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct EventRecordInput {
  std::string_view source;            // at most 31 characters are used
  std::string_view computer;          // at most 15 characters are used
  uint16_t category = 0;
  uint32_t eventId = 0;
  uint16_t eventType = 0;             // 0: the type of the identifier's severity (EventTypeOf)
  uint32_t timeGenerated = 0;         // seconds since 1 January 1970
  std::span<const char* const> strings = {};  // a null entry is written as an empty string
  std::span<const std::byte> data = {};
};

// The event type for an identifier's severity: 0 and 1 information, 2 warning, 3 error.
uint16_t EventTypeOf(uint32_t eventId);

std::vector<std::byte> BuildEventRecord(const EventRecordInput& input);

// The size of the record for `input`.
size_t EventRecordSize(const EventRecordInput& input);

// Writes the record for `input` into `buffer` without allocating (a dying process reports itself
// this way) and returns its size; 0, with nothing written, when it does not fit.
size_t WriteEventRecord(const EventRecordInput& input, std::span<std::byte> buffer);
