/*
 * Builds a record in two passes: EventRecordSize works out the total, then WriteEventRecord checks
 * it against the buffer and fills the bytes front to back through RecordWriter. The writer does no
 * bounds checks of its own, so both passes must cut the names, count the terminators and treat
 * null strings alike. The header goes in first to hold its place and again at the end, once the
 * offsets are known.
 */
#include "service/event_record.h"

#include <cstring>

#include "platform/eventlog_record.h"
#include "service/events.h"

namespace {

constexpr size_t kMaxSource = 31;
constexpr size_t kMaxComputer = 15;

// Rounds up to a multiple of 4: 61 becomes 64, and 64 stays.
size_t Padded(size_t size) { return (size + 3) & ~size_t{3}; }

// Fills a buffer known to be large enough, front to back.
class RecordWriter {
 public:
  explicit RecordWriter(std::span<std::byte> buffer) : m_buffer(buffer) {}

  size_t Size() const { return m_size; }

  void Append(const void* data, size_t size) {
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (size > 0) std::memcpy(m_buffer.data() + m_size, data, size);
    m_size += size;
  }

  void AppendString(std::string_view text) {
    Append(text.data(), text.size());
    m_buffer[m_size++] = std::byte{0};
  }

  // The target must not lie below the current size, or the subtraction wraps around.
  void PadTo(size_t size) {
    std::memset(m_buffer.data() + m_size, 0, size - m_size);
    m_size = size;
  }

  void Put(size_t offset, const void* data, size_t size) {
    std::memcpy(m_buffer.data() + offset, data, size);
  }

 private:
  std::span<std::byte> m_buffer;
  size_t m_size = 0;
};

// Length and the two offsets stay 0 here; WriteEventRecord sets them as it goes.
platform::EventRecordHeader HeaderOf(const EventRecordInput& input) {
  platform::EventRecordHeader h{};
  h.timeGenerated = input.timeGenerated;
  h.eventId = input.eventId;
  h.eventType = input.eventType != 0 ? input.eventType : EventTypeOf(input.eventId);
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

size_t EventRecordSize(const EventRecordInput& input) {
  size_t size = sizeof(platform::EventRecordHeader) +
                input.source.substr(0, kMaxSource).size() + 1 +
                input.computer.substr(0, kMaxComputer).size() + 1;
  // A null entry still costs its terminator, matching the empty string written for it.
  for (const char* s : input.strings) size += (s ? std::strlen(s) : 0) + 1;
  // The padding comes before the closing 4 bytes, so 61 bytes of content make a record of 68.
  return Padded(size + input.data.size()) + 4;
}

size_t WriteEventRecord(const EventRecordInput& input, std::span<std::byte> buffer) {
  const size_t size = EventRecordSize(input);
  if (size > buffer.size()) return 0;
  platform::EventRecordHeader h = HeaderOf(input);
  RecordWriter record(buffer);
  record.Append(&h, sizeof h);
  record.AppendString(input.source.substr(0, kMaxSource));
  record.AppendString(input.computer.substr(0, kMaxComputer));
  h.stringOffset = static_cast<uint32_t>(record.Size());
  for (const char* s : input.strings) record.AppendString(s ? s : "");
  h.dataOffset = static_cast<uint32_t>(record.Size());
  record.Append(input.data.data(), input.data.size());
  // Stops 4 bytes short, leaving room for the second copy of the length that ends the record.
  record.PadTo(size - 4);
  h.length = static_cast<uint32_t>(size);
  record.Append(&h.length, sizeof h.length);
  record.Put(0, &h, sizeof h);
  return size;
}

std::vector<std::byte> BuildEventRecord(const EventRecordInput& input) {
  std::vector<std::byte> record(EventRecordSize(input));
  // The vector has exactly the computed size, so the fit check passes and the returned size adds
  // nothing.
  WriteEventRecord(input, record);
  return record;
}
