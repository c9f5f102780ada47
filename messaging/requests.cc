#include "messaging/requests.h"

#include <array>
#include <optional>

#include "platform/syscall.h"
#include "service/conman_metrics.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/params.h"
#include "service/status.h"

// One received message and where it came from; deleting the item frees the message (and lets
// a prepare of precedence stop holding this node back).
class DRequestThd::MessageItem final : public DWorkItem {
 public:
  MessageItem(DRequestProcessor* processor, std::unique_ptr<DConmanMsg> message,
              const DNetAddr& source, DCoordination* precedence)
      : m_processor(processor), m_message(std::move(message)), m_source(source) {
    if (precedence != nullptr) m_waiting.emplace(precedence);
  }

  void Run() override { m_processor->Process(*m_message, m_source); }

 private:
  DRequestProcessor* m_processor;
  std::unique_ptr<DConmanMsg> m_message;
  DNetAddr m_source;
  std::optional<DCoordination::Waiting> m_waiting;
};

class DRequestThd::ReleaseItem final : public DWorkItem {
 public:
  explicit ReleaseItem(DRequestProcessor* processor) : m_processor(processor) {}
  void Run() override { m_processor->ReleaseSubordinate(); }

 private:
  DRequestProcessor* m_processor;
};

DRequestThd::DRequestThd(DDirectoryView* directory, const UpdateRolesMaker& makeRoles)
    : DSuspThdBase("Request", 0),
      m_coordination(directory, MakeEvent(platform::ResetMode::kManual)),
      m_queueLimit(ReadConmanDword(kParamRequestQueueLimit)),
      m_stopEvent(MakeEvent(platform::ResetMode::kManual)),
      m_processor(directory, makeRoles ? makeRoles(m_queue, m_coordination) : nullptr) {}

// Done here, not left to the base destructor, because the loop uses members that are gone by then.
DRequestThd::~DRequestThd() {
  Stop();
  Kill();
}

// The event is manual-reset, so a Stop that precedes Run still ends the loop at its first wait.
void DRequestThd::Stop() {
  m_stopping.store(true);
  m_stopEvent.Set();
}

bool DRequestThd::Queue(std::unique_ptr<DConmanMsg>& message, const DNetAddr& source,
                        Origin origin) {
  if (m_stopping.load()) return false;
  const uint32_t limit = origin == kAnyone ? m_queueLimit : 2 * m_queueLimit;
  if (m_queue.ReadyCount() >= limit) {
    ConmanMetrics().CountDrop(DropReason::kQueueFull);
    if (m_refusals.fetch_add(1) == 0) g_eventLog.Report(CMEV_QUELIMEX, Name());
    return false;
  }
  m_refusals.store(0);
  m_queue.Enqueue(std::make_unique<MessageItem>(&m_processor, std::move(message), source,
                                                origin == kPrecedence ? &m_coordination
                                                                      : nullptr));
  return true;
}

// Skips the queue limit, so a full queue cannot refuse a release.
void DRequestThd::PostReleaseSubordinate() {
  m_queue.Enqueue(std::make_unique<ReleaseItem>(&m_processor));
}

ClStatus DRequestThd::Run() {
  const std::array<platform::Waitable*, 2> waits = {&m_stopEvent, &m_queue.ReadyEvent()};
  for (;;) {
    m_processor.CheckRoleInvariant();
    const platform::WaitResult result = platform::WaitAny(waits, m_queue.NextTimeout());
    if (result.status == platform::WaitStatus::kFailed) {
      g_eventLog.Report(CMEV_UNXERR, ClStatus::Win32(platform::LastWin32Error()));
    } else if (result.status == platform::WaitStatus::kSignalled && result.index == 0) {
      return CLSTATUS_SUCCESS;
    } else {
      // Also reached on a timeout, when no event was signalled.
      RunDueItems();
    }
  }
}

void DRequestThd::RunDueItems() {
  while (std::unique_ptr<DWorkItem> item = m_queue.Dequeue()) item->Run();
}
