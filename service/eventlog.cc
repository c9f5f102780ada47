#include "service/eventlog.h"

#include <ctime>
#include <new>
#include <vector>

#include "common/event_source.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/syscall.h"
#include "service/event_record.h"
#include "service/statustext.h"

namespace {

constexpr size_t kMaxSource = 31;
constexpr char kVortanSource[] = "Vortan";
constexpr char kVortanCatalog[] = "vortan_events.mc";

}  // namespace

EventLog g_eventLog(kVortanSource, 1, EventLog::kOutputNone);

EventLog::EventLog(const char* source, uint16_t category, uint32_t output)
    : m_source(std::string(source).substr(0, kMaxSource)), m_category(category) {
  SetOutput(output);
}

EventLog::~EventLog() { SetOutput(kOutputNone); }

uint32_t EventLog::SetOutput(uint32_t mode) {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint32_t previous = m_output;
  m_output = mode;
  if (mode == kOutputStore && !m_store) {
    platform::EventStoreWriter::Open(platform::EventStorePath(), &m_store);
  } else if (mode == kOutputNone) {
    m_store.reset();
  }
  return previous;
}

void EventLog::ReportStatus(uint32_t id, ClStatus status, std::span<const char* const> list) {
  StatusText text(status);
  std::vector<const char*> strings(list.begin(), list.end());
  strings[0] = text.Text();
  ReportStrings(id, strings, {});
}

void EventLog::ReportStrings(uint32_t id, std::span<const char* const> strings,
                             std::span<const std::byte> data) {
  try {
    const std::string computer = platform::ComputerName();
    const EventRecordInput input{
        .source = m_source,
        .computer = computer,
        .category = m_category,
        .eventId = id,
        .timeGenerated = static_cast<uint32_t>(std::time(nullptr)),
        .strings = strings,
        .data = data,
    };
    Send(BuildEventRecord(input));
  } catch (const std::bad_alloc&) {
    // No memory for the record: the event is dropped, which is all a reporter can do then.
  }
}

void EventLog::Send(std::span<const std::byte> record) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_output != kOutputStore || !m_store) return;
  // What the store does with the record is not examined, as with the device it stands in for.
  m_store->Append(record);
}

ClStatus RegisterEventMessageFile() {
  const std::string path = platform::FindCatalogFile(kVortanCatalog);
  if (path.empty()) return ClStatus::Win32(platform::kErrorFileNotFound);
  return ClStatus::Win32(WriteEventMessageFile(kVortanSource, path.c_str())
                             ? platform::kErrorSuccess
                             : platform::kErrorAccessDenied);
}
