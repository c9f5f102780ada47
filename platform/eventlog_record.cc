/*
 * Checks that a byte span is one whole record and splits it into views without copying its text or
 * data, so the views last only as long as those bytes. The two names are read one after the other
 * right behind the header, with one running offset, while the strings and data are found through
 * offsets stored in the header. ParseEventRecord checks the framing first because the later steps
 * rely on the minimum size.
 */
#include "platform/eventlog_record.h"

#include <cstring>

#include "platform/syscall.h"

namespace platform {
namespace {

// Copies the word out because the bytes need not be aligned; the caller makes sure four bytes
// exist at `offset`.
uint32_t WordAt(std::span<const std::byte> bytes, size_t offset) {
  uint32_t word;
  std::memcpy(&word, bytes.data() + offset, sizeof word);
  return word;
}

// Reads the zero-terminated string at *offset inside `area`; false when it runs off the end.
bool TakeString(std::span<const std::byte> area, size_t* offset, std::string_view* out) {
  if (*offset >= area.size()) return false;
  const char* start = reinterpret_cast<const char*>(area.data()) + *offset;
  // The search is limited to the bytes left in `area`, so a missing terminator cannot lead it into
  // the trailing length word.
  const void* nul = std::memchr(start, 0, area.size() - *offset);
  if (nul == nullptr) return false;
  *out = std::string_view(start, static_cast<size_t>(static_cast<const char*>(nul) - start));
  *offset += out->size() + 1;
  return true;
}

bool TakeStrings(std::span<const std::byte> area, const EventRecordHeader& h,
                 std::vector<std::string_view>* strings) {
  if (h.numStrings == 0) return true;
  size_t offset = h.stringOffset;
  // Strings may not start inside the fixed header; the upper bound is checked by TakeString.
  if (offset < sizeof(EventRecordHeader)) return false;
  for (uint16_t i = 0; i < h.numStrings; ++i) {
    std::string_view s;
    if (!TakeString(area, &offset, &s)) return false;
    strings->push_back(s);
  }
  return true;
}

bool TakeData(std::span<const std::byte> area, const EventRecordHeader& h,
              std::span<const std::byte>* data) {
  if (h.dataLength == 0) return true;
  // The offset is checked before it is subtracted. With an area of 96 and data at 80, a length of
  // 16 fits and 20 is refused.
  if (h.dataOffset < sizeof(EventRecordHeader) || h.dataOffset > area.size() ||
      h.dataLength > area.size() - h.dataOffset) {
    return false;
  }
  *data = area.subspan(h.dataOffset, h.dataLength);
  return true;
}

}  // namespace

bool EventRecordFramed(std::span<const std::byte> record) {
  if (record.size() < kEventRecordMinLength || record.size() > kEventRecordMaxLength) return false;
  if (record.size() % 4 != 0) return false;
  return WordAt(record, 0) == record.size() && WordAt(record, record.size() - 4) == record.size();
}

uint32_t ParseEventRecord(std::span<const std::byte> record, EventRecordView* view) {
  *view = EventRecordView{};
  if (!EventRecordFramed(record)) return kErrorInvalidData;
  std::memcpy(&view->header, record.data(), sizeof view->header);
  // Everything but the trailing length word; offsets count from the start of the record.
  const std::span<const std::byte> area = record.first(record.size() - 4);
  size_t offset = sizeof(EventRecordHeader);
  const bool ok = TakeString(area, &offset, &view->source) &&
                  TakeString(area, &offset, &view->computer) &&
                  TakeStrings(area, view->header, &view->strings) &&
                  TakeData(area, view->header, &view->data);
  if (!ok) {
    *view = EventRecordView{};
    return kErrorInvalidData;
  }
  return kErrorSuccess;
}

}  // namespace platform
