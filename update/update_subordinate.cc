// A subordinate of a directory update: it accepts a coordinator's prepare under its directory
// lock, answers with its own check of the change, and then waits, without the lock, for the
// coordinator's notice or abort. A watchdog gives up the wait when the engine reports the
// coordinator gone.
#include <algorithm>
#include <optional>
#include <span>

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

class DUpdateProcessor::HeldRequestItem final : public DWorkItem {
 public:
  HeldRequestItem(DUpdateProcessor* processor, DConmanMsg request, const DNetAddr& source,
                  uint32_t heldSince)
      : m_processor(processor), m_request(std::move(request)), m_source(source),
        m_heldSince(heldSince) {}
  void Run() override { m_processor->ServeHeld(m_request, m_source, m_heldSince); }

 private:
  DUpdateProcessor* m_processor;
  DConmanMsg m_request;
  DNetAddr m_source;
  uint32_t m_heldSince;
};

std::optional<DConmanMsg> DUpdateProcessor::CopyOf(const DConmanMsg& message) {
  const std::span<const uint8_t> bytes = message.Bytes();
  DConmanMsg copy = DConmanMsg::Receive(static_cast<uint16_t>(bytes.size()));
  if (copy.Status() != kMsgOk || copy.ReceiveBuffer().size() < bytes.size()) return std::nullopt;
  std::copy(bytes.begin(), bytes.end(), copy.ReceiveBuffer().begin());
  if (!copy.ValidateReceivedMessage(bytes.size())) return std::nullopt;
  return copy;
}

// A subordinate's update ends within its coordinator's round trip, most often: the request is
// served then, rather than answered busy, which would send its requester away to search and ask
// again after a pause.
void DUpdateProcessor::HoldUpdateRequest(DConmanMsg& request, const DNetAddr& source,
                                         uint32_t heldSince) {
  std::optional<DConmanMsg> copy;
  if (m_held < kMaxHeld && platform::TickCount() - heldSince < kMaxHoldMs) copy = CopyOf(request);
  if (!copy) return OnUpdateRequest(request, source, false);
  m_queue.EnqueueDelayed(
      std::make_unique<HeldRequestItem>(this, std::move(*copy), source, heldSince), kHoldStepMs);
  ++m_held;
}

// Run as a work item of its own: Complete carries a coordination on, as after Handle.
void DUpdateProcessor::ServeHeld(DConmanMsg& request, const DNetAddr& source,
                                 uint32_t heldSince) {
  --m_held;
  if (m_nodeRole == ROLE_SUBORDINATE) return HoldUpdateRequest(request, source, heldSince);
  if (!g_localFacts.IsAnchor()) return;
  OnUpdateRequest(request, source, true);
  Complete();
}

// Idle: a prepare is checked in Complete when the directory lock can be had; otherwise it is
// refused at once, as busy or with the error of a registry that cannot be written. A late copy of
// the prepare of the update this node last took part in is passed over.
void DUpdateProcessor::OnPrepare(DConmanMsg& prepare, const DNetAddr& source) {
  DClid sender;
  if (!AddressedToMe(prepare, &sender)) return;
  uint32_t sequence = 0;
  if (!prepare.GetU32(true, ELEM_SEQUENCE, &sequence)) sequence = 0;
  if (m_ended && sequence != 0 && m_ended->coordinator == sender &&
      m_ended->sequence == sequence) {
    return;
  }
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
  m_dbUpdate.sequence = sequence;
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

// Waiting for the coordinator: another change is held back until the wait is over (and refused
// as busy when it lasts), a repeat of the prepare gets the same answer, and the coordinator's
// notice or abort ends the wait. The reads of the
// directory (facts and lists) are answered, from the directory as it is before the update: a node
// that fetches the directory after its join would otherwise wait out a receive time-out for every
// read that meets a subordinate. A search for an anchor is not: a subordinate is no anchor to
// send a change to. Nothing else is served.
bool DUpdateProcessor::HandleAsSubordinate(DConmanMsg& message, const DNetAddr& source) {
  switch (message.MessageTag()) {
    case CMMSG_JOIN:
    case CMMSG_LEAVE:
    case CMMSG_CHANGE_ADDRESS:
    case CMMSG_SET_ANCHOR: HoldUpdateRequest(message, source, platform::TickCount()); return true;
    case CMMSG_UPDATE_PREPARE: OnRepeatedPrepare(message, source); return true;
    case CMMSG_NODE_ADDED:
    case CMMSG_NODE_REMOVED:
    case CMMSG_NODE_CHANGED: OnNotice(message); return true;
    case CMMSG_UPDATE_ABORT: OnAbort(message, source); return true;
    case CMMSG_GET_FACTS:
    case CMMSG_LIST_NAMES:
    case CMMSG_LIST_CLIDS:
    case CMMSG_LIST_ANCHORS: return false;
    default: return true;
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

// Only its coordinator's abort ends a subordinate's wait. Any abort addressed to this node is
// answered: idle, since its coordinator may repeat it after this node gave up waiting; as the
// subordinate of another update, since this node holds nothing of the aborted one, and a
// coordinator that gives way to the update this node waits for would otherwise wait out every
// transmission of its abort, holding back that very update.
void DUpdateProcessor::OnAbort(DConmanMsg& abort, const DNetAddr& source) {
  DClid sender;
  if (!AddressedToMe(abort, &sender)) return;
  if (sender == m_dbUpdate.coordinator) Reset();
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
