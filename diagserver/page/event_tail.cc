#include "diagserver/page/event_tail.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "diagserver/page/event_text.h"
#include "platform/assert.h"
#include "platform/eventlog_record.h"
#include "platform/syscall.h"
#include "service/events.h"

namespace harrowd::page {
namespace {

constexpr size_t kBatch = 256;

std::string NameOf(uint32_t id) {
  if (const char* name = EventName(id)) return name;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", id);
  return hex;
}

// Without a message, the record's strings stand for it, as the event list shows them.
std::string TextOf(const platform::EventRecordView& view) {
  std::string text;
  if (FormatMessageText(view, &text) && !text.empty()) return text;
  text = "(no message text)";
  for (std::string_view s : view.strings) text.append(" \"").append(s).append("\"");
  return text;
}

bool IsRecord(const platform::EventStoreRecord& record) {
  platform::EventRecordView view;
  return platform::ParseEventRecord(record.bytes, &view) == platform::kErrorSuccess;
}

// REQUIRES: IsRecord(record).
PageEvent EventOf(const platform::EventStoreRecord& record) {
  platform::EventRecordView view;
  TREVEL_ASSERT(platform::ParseEventRecord(record.bytes, &view) == platform::kErrorSuccess);
  return PageEvent{record.number, view.header.eventType, view.header.timeGenerated, std::string(view.source),
                   NameOf(view.header.eventId), TextOf(view)};
}

}  // namespace

// Only the records that are kept are formatted (each text loads its message catalogue): a first
// refresh may read thousands.
bool EventTail::Refresh() {
  std::deque<platform::EventStoreRecord> fresh;
  const bool read = ReadNewest(&fresh);
  for (const platform::EventStoreRecord& record : fresh) {
    events_.push_back(EventOf(record));
    if (events_.size() > keep_) events_.pop_front();
  }
  return read;
}

// Bytes that are no record are skipped.
bool EventTail::ReadNewest(std::deque<platform::EventStoreRecord>* fresh) {
  for (;;) {
    std::vector<platform::EventStoreRecord> records;
    const uint32_t read = reader_.Read(next_, kBatch, &records);
    for (platform::EventStoreRecord& record : records) {
      next_ = record.number + 1;
      if (!IsRecord(record)) continue;
      fresh->push_back(std::move(record));
      if (fresh->size() > keep_) fresh->pop_front();
    }
    if (read != platform::kErrorSuccess) return false;
    if (records.size() < kBatch) return true;
  }
}

}  // namespace harrowd::page
