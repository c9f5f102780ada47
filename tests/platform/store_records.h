// Records for event log store tests: a minimal well-framed record carrying one string, and the
// string read back; and a store in a test folder. Shared by the store tests and their writer
// process.
// Safe for concurrent use: pure functions.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eventlog.h"
#include "platform/eventlog_record.h"

namespace storetest {

// A bound that the store tests reach only when they mean to.
inline constexpr uint64_t kUnreachedBound = uint64_t{1} << 40;

// A store at `path` with its append lock beside it.
inline platform::EventStoreLocation TestStore(const std::string& path) {
  return {path, path + ".lock"};
}

inline std::vector<std::byte> MakeRecord(std::string_view text, uint32_t eventId = 0x40040064) {
  platform::EventRecordHeader h{};
  h.eventId = eventId;
  h.eventType = platform::kEventTypeInformation;
  h.numStrings = 1;
  std::string body = "T";
  body += '\0';   // source "T"
  body += '\0';   // empty computer name
  h.stringOffset = static_cast<uint32_t>(sizeof h + body.size());
  body.append(text);
  body += '\0';
  h.dataOffset = static_cast<uint32_t>(sizeof h + body.size());
  while ((sizeof h + body.size()) % 4 != 0) body += '\0';
  h.length = static_cast<uint32_t>(sizeof h + body.size() + 4);
  std::vector<std::byte> record(h.length);
  std::memcpy(record.data(), &h, sizeof h);
  std::memcpy(record.data() + sizeof h, body.data(), body.size());
  std::memcpy(record.data() + h.length - 4, &h.length, 4);
  return record;
}

// The one string of a record made by MakeRecord, or "" when it does not parse.
inline std::string TextOf(std::span<const std::byte> record) {
  platform::EventRecordView view;
  if (platform::ParseEventRecord(record, &view) != 0 || view.strings.size() != 1) return "";
  return std::string(view.strings[0]);
}

}  // namespace storetest
