// The pick messages of other anchors, handled on the Receive thread under the pick lock of the
// thread they name; the answer is sent before the lock is released.
#include "engine/live_anchors.h"
#include "engine/picknode.h"
#include "messaging/send.h"
#include "node/globals.h"
#include "service/status.h"
#include "service/trace.h"

namespace {

DClid Self() { return g_localFacts.Clid(); }

// Sends a JPickStarting from the main loop; counted by its producer until it is destroyed.
class PickStartingItem final : public DWorkItem {
 public:
  PickStartingItem(DPickReports* reports, std::shared_ptr<std::atomic<uint32_t>> count,
                   uint32_t pickId, DClid asker)
      : m_reports(reports), m_count(std::move(count)), m_pickId(pickId), m_asker(asker) {
    m_count->fetch_add(1);
  }
  ~PickStartingItem() override { m_count->fetch_sub(1); }

  // The engine interface reports a refused request itself; a work item has no one to tell.
  void Run() override { IgnoreStatus(m_reports->JPickStarting(m_pickId, m_asker)); }

 private:
  DPickReports* m_reports;
  std::shared_ptr<std::atomic<uint32_t>> m_count;
  uint32_t m_pickId;
  DClid m_asker;
};

class Router final : public DPickMessageSink {
 public:
  void PickMessage(DConmanMsg& message, const DNetAddr& source) override {
    uint16_t pickId = 0;
    if (!message.GetU16(true, ELEM_PICK_ID, &pickId) || pickId >= kPickIdCount) return;
    if (DPickNodeThd* thread = g_pickThread[pickId]) thread->HandleMessage(message, source);
  }
};

}  // namespace

DPickMessageSink& PickMessageRouter() {
  static Router router;
  return router;
}

// What the handlers need of a message, read once.
struct DPickNodeThd::Received {
  uint16_t tag;
  DClid sender;
  uint32_t seq;
  DNetAddr source;
};

// Holds the pick lock for the life of a handler.
class DPickNodeThd::PickGuard {
 public:
  explicit PickGuard(DPickNodeThd* thread) : m_thread(thread) { m_thread->LockPick(); }
  ~PickGuard() { m_thread->UnlockPick(); }
  PickGuard(const PickGuard&) = delete;
  PickGuard& operator=(const PickGuard&) = delete;

 private:
  DPickNodeThd* m_thread;
};

// Messages from this node itself, without a sender, or not addressed to this node are not for
// it.
void DPickNodeThd::HandleMessage(DConmanMsg& message, const DNetAddr& source) {
  Received in{message.MessageTag(), DClid::Null(), 0, source};
  DClidList targets;
  if (!message.GetClid(true, ELEM_SENDER, &in.sender) || in.sender.IsNull() ||
      in.sender == Self()) {
    return;
  }
  if (!message.GetClids(true, ELEM_TARGETS, &targets) || targets.Lookup(Self()) < 0) return;
  if (!message.GetU32(true, ELEM_SEQUENCE, &in.seq)) in.seq = 0;
  PickGuard guard(this);
  switch (in.tag) {
    case CMMSG_PICK_PROPOSE: return OnPropose(in);
    case CMMSG_PICK_WITHDRAW:
    case CMMSG_PICK_COMMIT: return OnWithdrawOrCommit(in);
    case CMMSG_PICK_START: return OnStart(in);
    default: return;
  }
}

// A proposal reaching an anchor whose own election has not started gets no answer: the engine is
// asked to start one, and the proposer asks again later.
void DPickNodeThd::OnPropose(const Received& in) {
  if (!IsRunning()) {
    QueuePickStarting(in.sender);
    return;
  }
  if (m_state == PICK_IDLE && CollectLiveAnchors(*m_anchors, &m_nodes)) {
    m_pickee = HighestClid(m_nodes);
    m_state = PICK_PICKING;
  }
  if (m_state != PICK_PICKING) return Reply(in, CLSTATUS_PICK_PILEUP, false);
  if (m_pickee == Self() && in.sender.Value() < m_pickee.Value()) {
    return Reply(in, CLSTATUS_SELF_PICKEE, true);
  }
  if (m_pickee == Self() || in.sender == m_pickee || m_pickee.IsNull()) {
    m_pickee = in.sender;
    m_pickeeSeq = in.seq;
    return Reply(in, CLSTATUS_SUCCESS, false);
  }
  Reply(in, CLSTATUS_OTHER_PICKEE, true);
}

// Taken while picking, or when it belongs to the very proposal that was accepted.
void DPickNodeThd::OnWithdrawOrCommit(const Received& in) {
  const bool matchesAccepted = in.sender == m_pickee && in.seq == m_pickeeSeq;
  if (m_state != PICK_PICKING && !matchesAccepted) return Reply(in, CLSTATUS_INVALID_STATE, false);
  if (in.tag == CMMSG_PICK_WITHDRAW) {
    if (in.sender != m_pickee && !m_pickee.IsNull()) return Reply(in, CLSTATUS_OTHER_PICKEE, true);
    m_pickee = DClid::Null();
    m_pickeeSeq = in.seq;
    return Reply(in, CLSTATUS_SUCCESS, false);
  }
  if (in.sender != m_pickee) return Reply(in, CLSTATUS_OTHER_PICKEE, true);
  m_pickeeSeq = in.seq;
  if (m_state != PICK_PICKED && m_state != PICK_FINISHED) SetPicked();
  Reply(in, CLSTATUS_SUCCESS, false);
}

void DPickNodeThd::OnStart(const Received& in) {
  if (IsRunning()) return Reply(in, CLSTATUS_SUCCESS, false);
  Reply(in, QueuePickStarting(in.sender) ? CLSTATUS_SUCCESS : kStartPending, false);
}

bool DPickNodeThd::QueuePickStarting(DClid asker) {
  if (m_startsQueued->load() > 0) {
    Trace("Pick Node <%s>: JPickStarting already queued", PickName(m_pickId));
    return false;
  }
  m_queue->Enqueue(std::make_unique<PickStartingItem>(m_reports, m_startsQueued, m_pickId, asker));
  return true;
}

// Answers carry the request's sequence and the pick elements, not the standard reply elements.
void DPickNodeThd::Reply(const Received& in, ClStatus status, bool namePickee) {
  const DNodeIdentity self = NodeIdentity();
  DConmanMsg reply = DConmanMsg::Transmit(kPickCapacity, ReplyTag(in.tag), self.facts.Clid(), in.seq);
  reply.AppendString(ELEM_CLOUD_NAME, self.cloudName.Text());
  reply.AppendU16(ELEM_PICK_ID, m_pickId);
  reply.AppendU32(ELEM_STATUS, status.Code());
  if (namePickee && !m_pickee.IsNull()) reply.AppendClid(ELEM_TARGET_CLID, m_pickee);
  SendReply(reply, in.source);
}
