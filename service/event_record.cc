#include "service/event_record.h"

#include <cstring>

#include "platform/eventlog_record.h"
#include "service/events.h"

namespace {

constexpr size_t kMaxSource = 31;
constexpr size_t kMaxComputer = 15;

size_t Padded(size_t size) { return (size + 3) & ~size_t{3}; }

class RecordBuffer {
 public:
  explicit RecordBuffer(size_t reserve) { m_bytes.reserve(reserve); }

  size_t Size() const { return m_bytes.size(); }

  void Append(const void* data, size_t size) {
    const auto* bytes = static_cast<const std::byte*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
  }

  void AppendString(std::string_view text) {
    Append(text.data(), text.size());
    m_bytes.push_back(std::byte{0});
  }

  void PadTo(size_t size) { m_bytes.resize(size, std::byte{0}); }

  void Put(size_t offset, const void* data, size_t size) {
    std::memcpy(m_bytes.data() + offset, data, size);
  }

  std::vector<std::byte> Take() { return std::move(m_bytes); }

 private:
  std::vector<std::byte> m_bytes;
};

platform::EventRecordHeader HeaderOf(const EventRecordInput& input) {
  platform::EventRecordHeader h{};
  h.timeGenerated = input.timeGenerated;
  h.eventId = input.eventId;
  h.eventType = EventTypeOf(input.eventId);
  h.numStrings = static_cast<uint16_t>(input.strings.size());
  h.eventCategory = input.category;
  h.dataLength = static_cast<uint32_t>(input.data.size());
  return h;
}

}  // namespace

uint16_t EventTypeOf(uint32_t eventId) {
  switch (EventSeverity(eventId)) {
    case kEventSeverityWarning: return platform::kEventTypeWarning;
    case kEventSeverityError: return platform::kEventTypeError;
    default: return platform::kEventTypeInformation;
  }
}

std::vector<std::byte> BuildEventRecord(const EventRecordInput& input) {
  platform::EventRecordHeader h = HeaderOf(input);
  size_t estimate = sizeof h + 32 + 16 + 3 + 4 + input.data.size();
  for (const char* s : input.strings) estimate += (s ? std::strlen(s) : 0) + 1;
  RecordBuffer record(estimate);
  record.Append(&h, sizeof h);
  record.AppendString(input.source.substr(0, kMaxSource));
  record.AppendString(input.computer.substr(0, kMaxComputer));
  h.stringOffset = static_cast<uint32_t>(record.Size());
  for (const char* s : input.strings) record.AppendString(s ? s : "");
  h.dataOffset = static_cast<uint32_t>(record.Size());
  record.Append(input.data.data(), input.data.size());
  record.PadTo(Padded(record.Size()));
  h.length = static_cast<uint32_t>(record.Size() + 4);
  record.Append(&h.length, sizeof h.length);
  record.Put(0, &h, sizeof h);
  return record.Take();
}
