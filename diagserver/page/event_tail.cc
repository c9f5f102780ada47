#include "diagserver/page/event_tail.h"

#include <cstdio>
#include <vector>

#include "diagserver/page/event_text.h"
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

// False for bytes that are no record, which are skipped.
bool EventOf(const platform::EventStoreRecord& record, PageEvent* event) {
  platform::EventRecordView view;
  if (platform::ParseEventRecord(record.bytes, &view) != platform::kErrorSuccess) return false;
  *event = PageEvent{record.number, view.header.eventType, view.header.timeGenerated, std::string(view.source),
                     NameOf(view.header.eventId), TextOf(view)};
  return true;
}

}  // namespace

bool EventTail::Refresh() {
  for (;;) {
    std::vector<platform::EventStoreRecord> records;
    const uint32_t read = reader_.Read(next_, kBatch, &records);
    for (const platform::EventStoreRecord& record : records) {
      next_ = record.number + 1;
      PageEvent event;
      if (!EventOf(record, &event)) continue;
      events_.push_back(std::move(event));
      if (events_.size() > keep_) events_.pop_front();
    }
    if (read != platform::kErrorSuccess) return false;
    if (records.size() < kBatch) return true;
  }
}

}  // namespace harrowd::page
