#include "diagserver/events/event_reader.h"

#include <cstring>
#include <string>
#include <string_view>

#include "diagserver/page/event_text.h"
#include "diagserver/page/sentrel_page.h"
#include "diagserver/trace_call.h"
#include "platform/eventlog.h"
#include "platform/eventlog_record.h"
#include "platform/syscall.h"
#include "standins/scrivel/tracefile.h"

namespace harrowd {
namespace {

using trevelapi::ICLEvent;

// The store's change notification as something a worker thread waits for: signalled when the
// store was written; changes of other files in its folder are taken and ignored.
class StoreChange final : public platform::Waitable {
 public:
  explicit StoreChange(platform::EventStoreWatcher& watcher) : watcher_(watcher) {}
  int PollFd() const override { return watcher_.PollFd(); }
  bool TryTake() override { return watcher_.Wait(0) == platform::kErrorSuccess; }

 private:
  platform::EventStoreWatcher& watcher_;
};

std::unique_ptr<AstEvent> EventOf(const platform::EventRecordView& view) {
  auto event = std::make_unique<AstEvent>();
  event->eventId = view.header.eventId;
  event->m_nSeverity = static_cast<int16_t>(view.header.eventType);
  event->sourceName = std::string(view.source);
  event->category = view.header.eventCategory;
  event->recordNumber = view.header.recordNumber;
  event->timeGenerated = view.header.timeGenerated;
  return event;
}

}  // namespace

void EventReader::Prepare() {
  static_cast<void>(log_.Open());
  log_.positionKnown = true;
  if (platform::EventStoreWatcher::Open(platform::EventStorePath(), &watcher_) != platform::kErrorSuccess) return;
  uint32_t last = 0;
  if (log_.Api() != nullptr && com::Succeeded(log_.Api()->GetLastRecordNumber(&last))) log_.nextRecord = last + 1;
}

void EventReader::Run(WorkerThread& thread) {
  std::optional<StoreChange> change;
  if (watcher_) change.emplace(*watcher_);
  platform::Waitable& notified = change ? static_cast<platform::Waitable&>(*change) : thread.Work();
  for (;;) {
    CLTracefile::Trace("Waiting to read events\n");
    if (!thread.WaitForWork(notified)) return;
    CLTracefile::Trace("Reading events\n");
    for (std::unique_ptr<AstEvent>& event : ReadCycle()) {
      CLTracefile::Trace("Queueing an event\n");
      queue_.Append(std::move(event));
    }
    CLTracefile::Trace("Signalling proc thread\n");
    processWork_.Set();
    page::SentrelPage::Process().Touch();
  }
}

// A record larger than the buffer is read with a buffer of its size: were it refused, every later
// cycle would stop at it and no event after it would ever be read.
std::vector<std::unique_ptr<AstEvent>> EventReader::ReadCycle() {
  std::vector<std::unique_ptr<AstEvent>> events;
  if (log_.Open()) {
    std::vector<uint8_t> buffer(kEventReadBuffer);
    for (;;) {
      const uint32_t way = log_.positionKnown ? ICLEvent::kSeekRead : ICLEvent::kSequentialRead;
      uint32_t bytesRead = 0;
      uint32_t bytesNeeded = 0;
      const com::HRESULT hr = log_.Api()->ReadEvents(way | ICLEvent::kForwardsRead,
                                                     log_.positionKnown ? log_.nextRecord : 0, buffer,
                                                     &bytesRead, &bytesNeeded);
      if (hr == ICLEvent::kBufferTooSmall && bytesNeeded > buffer.size()) {
        buffer.resize(bytesNeeded);
        continue;
      }
      if (com::Failed(hr) || bytesRead == 0) break;
      if (!TakeRecords(std::span(buffer.data(), bytesRead), &events)) break;
    }
    TraceCall("SafeArrayDestroy(psa)", com::S_OK);
  }
  log_.Close();
  return events;
}

bool EventReader::TakeRecords(std::span<const uint8_t> block, std::vector<std::unique_ptr<AstEvent>>* events) {
  const auto bytes = std::as_bytes(block);
  size_t at = 0;
  while (at + sizeof(uint32_t) <= bytes.size()) {
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + at, sizeof length);
    platform::EventRecordView view;
    if (length == 0 || at + length > bytes.size() ||
        platform::ParseEventRecord(bytes.subspan(at, length), &view) != platform::kErrorSuccess) {
      return false;
    }
    log_.nextRecord = view.header.recordNumber + 1;
    std::unique_ptr<AstEvent> event = EventOf(view);
    if (!page::FormatMessageText(view, &event->messageText)) return false;
    events->push_back(std::move(event));
    at += length;
  }
  return true;
}

}  // namespace harrowd
