// A subordinate of a directory update: it accepts a coordinator's prepare under its directory
// lock, answers with its own check of the change, and then waits, without the lock, for the
// coordinator's notice or abort. A watchdog gives up the wait when the engine reports the
// coordinator gone.
#include "messaging/send.h"
#include "node/globals.h"
#include "platform/sync_clock.h"
#include "service/status.h"
#include "update/update_processor.h"
#include "wire/reply.h"

class DUpdateProcessor::WatchdogItem final : public DWorkItem {
 public:
  explicit WatchdogItem(DUpdateProcessor* processor) : m_processor(processor) {}
  void Run() override { m_processor->Watchdog(); }

 private:
  DUpdateProcessor* m_processor;
};

// Idle: a prepare is checked in Complete when the directory lock can be had; otherwise it is
// refused at once, as busy or with the error of a registry that cannot be written.
void DUpdateProcessor::OnPrepare(DConmanMsg& prepare, const DNetAddr& source) {
  DClid sender;
  if (!AddressedToMe(prepare, &sender)) return;
  const DNodeIdentity self = NodeIdentity();
  std::optional<DConmanMsg> reply =
      BuildReply(prepare, self.facts.Clid(), self.cloudName, m_store.CurrentInstance());
  if (!reply) return;
  uint16_t command = 0;
  DNodeFacts facts;
  ClStatus status = CLSTATUS_CONMANMSG_FORMAT;
  if (prepare.GetU16(true, ELEM_UPDATE_COMMAND, &command) &&
      prepare.GetFacts(true, ELEM_NODE_FACTS, &facts)) {
    ClStatus refusal;
    status = m_store.TryLock(&refusal) ? CLSTATUS_SUCCESS : refusal;
  }
  reply->AppendU32(ELEM_STATUS, status.Code());
  if (status != CLSTATUS_SUCCESS) {
    SendReply(*reply, source);
    return;
  }
  m_nodeRole = ROLE_SUBORDINATE_WANNABE;
  m_dbUpdate.coordinator = sender;
  m_dbUpdate.m_command = command;
  m_dbUpdate.m_facts = facts;
  if (!prepare.GetU32(true, ELEM_SEQUENCE, &m_dbUpdate.sequence)) m_dbUpdate.sequence = 0;
  m_dbUpdate.requesterAddr = source;
  m_dbUpdate.m_pResp = std::move(reply);
  if (m_watchdogs == 0) PostWatchdog();
}

// The answer keeps the lock no longer than the check: the subordinate then waits without it, so
// that whatever happens to the coordinator, this node's directory is never held by it.
void DUpdateProcessor::CompleteAsSubordinate() {
  DNodeFacts stored;
  const ClStatus status = Validate(&stored);
  m_dbUpdate.m_pResp->SetU32(ELEM_STATUS, status.Code());
  m_dbUpdate.storedStatus = status;
  SendReply(*m_dbUpdate.m_pResp, m_dbUpdate.requesterAddr);
  m_dbUpdate.m_pResp.reset();
  m_store.Unlock();
  m_nodeRole = ROLE_SUBORDINATE;
  m_dbUpdate.waitStart = platform::TickCount();
}

// Waiting for the coordinator: another change is refused as busy, a repeat of the prepare gets
// the same answer, and the coordinator's notice or abort ends the wait. Nothing else is served.
void DUpdateProcessor::HandleAsSubordinate(DConmanMsg& message, const DNetAddr& source) {
  switch (message.MessageTag()) {
    case CMMSG_JOIN:
    case CMMSG_LEAVE:
    case CMMSG_CHANGE_ADDRESS:
    case CMMSG_SET_ANCHOR: return OnUpdateRequest(message, source, false);
    case CMMSG_UPDATE_PREPARE: return OnRepeatedPrepare(message, source);
    case CMMSG_NODE_ADDED:
    case CMMSG_NODE_REMOVED:
    case CMMSG_NODE_CHANGED: return OnNotice(message);
    case CMMSG_UPDATE_ABORT: return OnAbort(message, source);
    default: return;
  }
}

void DUpdateProcessor::OnRepeatedPrepare(DConmanMsg& prepare, const DNetAddr& source) {
  DClid sender;
  uint32_t sequence = 0;
  const bool repeat = prepare.GetClid(true, ELEM_SENDER, &sender) &&
                      sender == m_dbUpdate.coordinator &&
                      prepare.GetU32(true, ELEM_SEQUENCE, &sequence) &&
                      sequence == m_dbUpdate.sequence;
  ReplyWithStatus(prepare, repeat ? m_dbUpdate.storedStatus : CLSTATUS_NODEDIR_BUSY, source);
}

// Only the notice of this update, from its coordinator, at the instance it prepared, is applied.
void DUpdateProcessor::OnNotice(DConmanMsg& notice) {
  DNodeFacts facts;
  DClid sender;
  DCloudId cloudId;
  if (!notice.GetFacts(true, ELEM_NODE_FACTS, &facts) ||
      !notice.GetClid(true, ELEM_SENDER, &sender) || sender != m_dbUpdate.coordinator ||
      notice.MessageTag() != NoticeOfCommand(m_dbUpdate.m_command) ||
      facts.DbInstance() != m_dbUpdate.m_facts.DbInstance() ||
      !notice.GetCloudId(true, ELEM_CLOUD_ID, &cloudId) || cloudId != g_cloudId.Get()) {
    return;
  }
  m_store.ApplyUpdateNotice(notice);
  Reset();
}

// A subordinate hears only its coordinator's abort; idle, any abort addressed to this node is
// answered, since its coordinator may repeat it after this node gave up waiting.
void DUpdateProcessor::OnAbort(DConmanMsg& abort, const DNetAddr& source) {
  DClid sender;
  if (!AddressedToMe(abort, &sender)) return;
  const bool fromCoordinator = sender == m_dbUpdate.coordinator;
  if (m_nodeRole == ROLE_SUBORDINATE && !fromCoordinator) return;
  if (fromCoordinator) Reset();
  ReplyWithStatus(abort, CLSTATUS_SUCCESS, source);
}

bool DUpdateProcessor::AddressedToMe(DConmanMsg& message, DClid* sender) {
  DClidList targets;
  return message.GetClid(true, ELEM_SENDER, sender) &&
         message.GetClids(true, ELEM_TARGETS, &targets) &&
         targets.Lookup(g_localFacts.Clid()) >= 0;
}

void DUpdateProcessor::ReplyWithStatus(DConmanMsg& request, ClStatus status,
                                        const DNetAddr& to) {
  const DNodeIdentity self = NodeIdentity();
  std::optional<DConmanMsg> reply =
      BuildReply(request, self.facts.Clid(), self.cloudName, m_store.CurrentInstance());
  if (!reply) return;
  reply->AppendU32(ELEM_STATUS, status.Code());
  SendReply(*reply, to);
}

// A subordinate that waits asks the engine about its coordinator every kWatchdogMs.
void DUpdateProcessor::Watchdog() {
  --m_watchdogs;
  if (m_nodeRole != ROLE_SUBORDINATE) return;
  const bool waitedOut = platform::TickCount() - m_dbUpdate.waitStart >= kMaxSubordinateWaitMs;
  if (EngineHearsNothingOf(m_engine, m_dbUpdate.coordinator) || waitedOut) {
    Reset();
  } else {
    PostWatchdog();
  }
}

void DUpdateProcessor::PostWatchdog() {
  m_queue.EnqueueDelayed(std::make_unique<WatchdogItem>(this), kWatchdogMs);
  ++m_watchdogs;
}
