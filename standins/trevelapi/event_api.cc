// ICLEvent over the event log store: the records are kept in the layout that the reads return,
// so a read copies whole stored records into the caller's buffer. A record that did not fit is
// held back for the next sequential read, so that the store is walked forwards only.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/eventlog.h"
#include "platform/syscall.h"
#include "standins/trevelapi/trevelapi.h"

namespace trevelapi {
namespace {

using com::E_INVALIDARG;
using com::E_POINTER;
using com::S_OK;

constexpr size_t kLastNumberBatch = 256;

// Exactly one way of reading, forwards.
bool ValidReadFlags(uint32_t flags) {
  const uint32_t way = flags & (ICLEvent::kSequentialRead | ICLEvent::kSeekRead);
  const bool known =
      (flags & ~(ICLEvent::kSequentialRead | ICLEvent::kSeekRead | ICLEvent::kForwardsRead)) == 0;
  return known && (flags & ICLEvent::kForwardsRead) != 0 &&
         (way == ICLEvent::kSequentialRead || way == ICLEvent::kSeekRead);
}

class EventApi final : public ICLEvent {
 public:
  HRESULT OpenLogFile(std::string* fileName) override;
  HRESULT CloseLogFile() override;
  HRESULT ReadEvents(uint32_t flags, uint32_t recordNumber, std::span<uint8_t> buffer,
                     uint32_t* bytesRead, uint32_t* bytesNeeded) override;
  HRESULT GetLastRecordNumber(uint32_t* number) override;

 private:
  // The record numbered m_next or the first after it, into *record; nothing at the end.
  HRESULT NextRecord(std::optional<platform::EventStoreRecord>* record);
  // Copies records into `buffer` while they fit; *used is what they take.
  HRESULT Fill(std::span<uint8_t> buffer, size_t* used);

  // Set between OpenLogFile and CloseLogFile.
  std::optional<platform::EventStoreReader> m_reader;
  uint32_t m_next = 0;  // the number of the next record a sequential read gives (0: the oldest)
  std::optional<platform::EventStoreRecord> m_held;  // numbered at least m_next
};

HRESULT EventApi::OpenLogFile(std::string* fileName) {
  if (fileName == nullptr) return E_POINTER;
  *fileName = platform::EventStorePath();
  m_reader.emplace(*fileName);
  m_next = 0;
  m_held.reset();
  return S_OK;
}

HRESULT EventApi::CloseLogFile() {
  if (!m_reader) return com::HresultFromWin32(platform::kErrorInvalidHandle);
  m_reader.reset();
  m_held.reset();
  return S_OK;
}

HRESULT EventApi::NextRecord(std::optional<platform::EventStoreRecord>* record) {
  if (m_held) {
    *record = std::move(m_held);
    m_held.reset();
    return S_OK;
  }
  std::vector<platform::EventStoreRecord> found;
  const uint32_t error = m_reader->Read(m_next, 1, &found);
  if (found.empty()) return com::HresultFromWin32(error);
  *record = std::move(found.front());
  return S_OK;
}

HRESULT EventApi::Fill(std::span<uint8_t> buffer, size_t* used) {
  *used = 0;
  for (;;) {
    std::optional<platform::EventStoreRecord> record;
    const HRESULT hr = NextRecord(&record);
    if (com::Failed(hr) || !record) return *used == 0 ? hr : S_OK;
    if (record->bytes.size() > buffer.size() - *used) {
      m_held = std::move(record);
      return S_OK;
    }
    std::memcpy(buffer.data() + *used, record->bytes.data(), record->bytes.size());
    *used += record->bytes.size();
    m_next = record->number + 1;
  }
}

HRESULT EventApi::ReadEvents(uint32_t flags, uint32_t recordNumber, std::span<uint8_t> buffer,
                             uint32_t* bytesRead, uint32_t* bytesNeeded) {
  if (bytesRead == nullptr || bytesNeeded == nullptr) return E_POINTER;
  *bytesRead = 0;
  *bytesNeeded = 0;
  if (!m_reader) return com::HresultFromWin32(platform::kErrorInvalidHandle);
  if (!ValidReadFlags(flags)) return E_INVALIDARG;
  if ((flags & kSeekRead) != 0) {
    m_next = recordNumber;
    m_held.reset();
  }
  size_t used = 0;
  if (const HRESULT hr = Fill(buffer, &used); com::Failed(hr)) return hr;
  *bytesRead = static_cast<uint32_t>(used);
  if (used != 0) return S_OK;
  if (!m_held) return kEndOfLog;
  *bytesNeeded = static_cast<uint32_t>(m_held->bytes.size());
  return kBufferTooSmall;
}

HRESULT EventApi::GetLastRecordNumber(uint32_t* number) {
  if (number == nullptr) return E_POINTER;
  *number = 0;
  platform::EventStoreReader reader(platform::EventStorePath());
  std::vector<platform::EventStoreRecord> batch;
  for (uint32_t from = 0;; from = *number + 1) {
    batch.clear();
    if (const uint32_t error = reader.Read(from, kLastNumberBatch, &batch); error != 0) {
      return com::HresultFromWin32(error);
    }
    if (batch.empty()) return S_OK;
    *number = batch.back().number;
  }
}

}  // namespace

std::unique_ptr<ICLEvent> CreateEventApi() { return std::make_unique<EventApi>(); }

}  // namespace trevelapi
