#include "engine/picknode.h"

#include <algorithm>

#include "client/cmclient.h"
#include "engine/live_anchors.h"
#include "engine/vortanif.h"
#include "node/globals.h"
#include "platform/assert.h"
#include "platform/sync_clock.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "service/trace.h"

std::array<DPickNodeThd*, kPickIdCount> g_pickThread{};

namespace {

class VortanReports final : public DPickReports {
 public:
  ClStatus JPickedNode(uint32_t pickId, DClid picked, ClStatus status) override {
    return g_vortanIf.JPickedNode(pickId, picked, status);
  }
  ClStatus JPickStarting(uint32_t pickId, DClid asker) override {
    return g_vortanIf.JPickStarting(pickId, asker);
  }
};

DClid Self() { return g_localFacts.Clid(); }

}  // namespace

DPickReports& VortanPickReports() {
  static VortanReports reports;
  return reports;
}

DClid HighestClid(const DClidList& nodes) {
  TREVEL_ASSERT_F(!nodes.IsEmpty(), "no live anchor to pick from");
  return *std::max_element(nodes.begin(), nodes.end(),
                           [](DClid a, DClid b) { return a.Value() < b.Value(); });
}

const char* PickName(uint32_t pickId) {
  switch (pickId) {
    case 0: return "ButtonPusher";
    case 1: return "GDDRootNode";
    default: return "UNK TYPE";
  }
}

DPickNodeThd::DPickNodeThd(uint16_t pickId, DEngineOps* anchors, DPickReports* reports,
                           DWorkQueue* queue)
    : DOnDemandThdBase("PickNode", 0),
      m_pickId(pickId),
      m_anchors(anchors),
      m_reports(reports),
      m_queue(queue),
      m_wakeEvent(MakeEvent(platform::ResetMode::kAuto)),
      m_stopEvent(MakeEvent(platform::ResetMode::kManual)),
      m_startsQueued(std::make_shared<std::atomic<uint32_t>>(0)) {}

DPickNodeThd::~DPickNodeThd() {
  Stop();
  Kill();
}

void DPickNodeThd::Notify() {
  if (m_stopping.load()) return;
  if (!Start()) {
    g_eventLog.Report(CMEV_CRETHREAD, Name());
    // The engine interface reports a refused request itself; the election is over either way.
    IgnoreStatus(m_reports->JPickedNode(m_pickId, DClid::Null(), CLSTATUS_OUT_OF_MEMORY));
    return;
  }
  if (IsRunning()) Trace("Pick Node <%s>: Request received from Engine", PickName(m_pickId));
}

void DPickNodeThd::Stop() {
  m_stopping.store(true);
  m_stopEvent.Set();
  m_wakeEvent.Set();
}

DPickState DPickNodeThd::State() {
  LockPick();
  const DPickState state = m_state;
  UnlockPick();
  return state;
}

void DPickNodeThd::LockPick() {
  TREVEL_ASSERT_F(!IsLockedByMe(), "pick lock %u taken twice", m_pickId);
  if (m_pickLock.Lock() != platform::LockResult::kAcquired) throw XMutex();
}

void DPickNodeThd::UnlockPick() {
  TREVEL_ASSERT_F(IsLockedByMe(), "pick lock %u: owner %u", m_pickId, m_pickLock.Owner());
  if (!m_pickLock.Unlock()) throw XMutex();
}

bool DPickNodeThd::IsLockedByMe() const {
  return m_pickLock.Owner() == platform::CurrentThreadId();
}

// One election. The thread object's own lock is kept from the report to the end of the thread, so
// that a notify arriving meanwhile starts the next run only after this one is over.
ClStatus DPickNodeThd::Run() {
  LockPick();
  const uint32_t seq = ++m_seq;
  Trace("Pick Node <%s>: Thread started - seq #%u", PickName(m_pickId), seq);
  m_pickee = DClid::Null();
  m_state = PICK_IDLE;
  m_wakeEvent.Reset();
  DClid picked;
  const ClStatus status = Elect(platform::TickCount(), &picked);
  m_state = PICK_FINISHED;
  UnlockPick();
  Trace("Pick Node <%s>: Final status - %s", PickName(m_pickId), StatusName(status));
  Lock();
  // The engine interface reports a refused request itself; the election is over either way.
  IgnoreStatus(m_reports->JPickedNode(m_pickId, status == CLSTATUS_SUCCESS ? picked : DClid::Null(),
                                      status));
  Trace("Pick Node <%s>: Thread exit - seq #%u", PickName(m_pickId), seq);
  return status;
}

// Every pass looks at the live anchors again: the highest is the candidate; only the candidate
// proposes, the others ask it to and wait for its commit.
ClStatus DPickNodeThd::Elect(uint32_t startTick, DClid* picked) {
  for (;;) {
    if (platform::TickCount() - startTick > kRunLimitMs || m_stopping.load()) return CLSTATUS_TIMEOUT;
    if (!g_localFacts.IsAnchor()) return CLSTATUS_AM_NOT_ANCHOR;
    if (!CollectLiveAnchors(*m_anchors, &m_nodes)) return CLSTATUS_LACK_OF_QUORUM;
    const DClid highest = HighestClid(m_nodes);
    if (m_state == PICK_IDLE) m_pickee = highest;
    if (m_state == PICK_PICKING && m_pickee != Self() && m_nodes.Lookup(m_pickee) < 0) {
      // The candidate went down (or withdrew): start over with the one that is highest now.
      m_pickeeSeq = 0;
      m_state = PICK_IDLE;
      m_pickee = highest;
    }
    if (!m_stopping.load() && m_pickee == Self()) {
      m_state = PICK_PICKING;
      int hint = -1;
      const ClStatus status = ProposeSelf(&hint);
      if (status == CLSTATUS_SUCCESS) {
        *picked = Self();
        return status;
      }
      // A proposal cut short by a stop ends the run as any stop does.
      if (hint < 0) return m_stopping.load() ? CLSTATUS_TIMEOUT : status;
      if (m_pickee == Self()) {
        m_state = PICK_IDLE;
        if (hint > 0) WaitForWake();
      }
    }
    if (!m_stopping.load() && m_pickee != Self() && !m_pickee.IsNull()) {
      if (m_state == PICK_IDLE) AskCandidate();
      WaitForWake();
      if (m_state == PICK_PICKED) {
        *picked = m_pickee;
        return CLSTATUS_SUCCESS;
      }
    }
  }
}

// Returns with the lock held. *hint: -1 ends the run, 0 goes on at once, 1 after a wait.
ClStatus DPickNodeThd::ProposeSelf(int* hint) {
  *hint = -1;
  if (m_nodes.Size() == 1 && m_nodes[0] == Self()) {
    Trace("Pick Node <%s>: Picked self as sole anchor", PickName(m_pickId));
    SetPicked();
    return CLSTATUS_SUCCESS;
  }
  const DClidList targets = m_nodes;
  UnlockPick();
  const ClStatus status = SendProposal(targets, hint);
  LockPick();
  if (status != CLSTATUS_SUCCESS) return status;
  return CommitProposal(targets, hint);
}

// Without the pick lock. A proposal that not every target accepted is withdrawn from them all.
ClStatus DPickNodeThd::SendProposal(const DClidList& targets, int* hint) const {
  DConmanMsg propose = BuildRequest(CMMSG_PICK_PROPOSE);
  std::optional<DConmanMsg> refusal;
  uint32_t acks = 0;
  ClStatus status = SendToAnchors(&propose, targets, true, &refusal, &acks);
  if (status == CLSTATUS_SUCCESS) {
    TREVEL_ASSERT_F(acks == targets.Size(), "acks %u of %zu targets", acks, targets.Size());
    return status;
  }
  if (status == CLSTATUS_REJECTED) {
    // A refusal without a status of its own stays CLSTATUS_REJECTED.
    if (uint32_t refused = 0; refusal->GetU32(true, ELEM_STATUS, &refused)) {
      status = ClStatus::FromCode(refused);
    }
    DClid named;
    const bool namesCandidate = refusal->GetClid(true, ELEM_TARGET_CLID, &named) && !named.IsNull();
    if (namesCandidate || status == CLSTATUS_PICK_PILEUP) *hint = 1;
  } else if (status == CLSTATUS_CMTIMEOUT) {
    // Some anchor did not answer: its thread may not run yet; it will once its engine asks.
    *hint = 1;
  }
  SendWithoutAnswer(CMMSG_PICK_WITHDRAW, targets);
  return status;
}

// Every target accepted; the pick lock is held again. The commit goes out only if nothing moved
// while the lock was free.
ClStatus DPickNodeThd::CommitProposal(const DClidList& targets, int* hint) {
  if (m_pickee != Self()) {
    // While the lock was free this node accepted a higher proposer.
    UnlockPick();
    SendWithoutAnswer(CMMSG_PICK_WITHDRAW, targets);
    LockPick();
    *hint = 0;
    return CLSTATUS_OTHER_PICKEE;
  }
  const bool stillPicking = m_state == PICK_PICKING;
  UnlockPick();
  SendWithoutAnswer(stillPicking ? CMMSG_PICK_COMMIT : CMMSG_PICK_WITHDRAW, targets);
  LockPick();
  if (!stillPicking) return CLSTATUS_UNKNOWN;
  SetPicked();
  return CLSTATUS_SUCCESS;
}

// The candidate's own thread may not run yet: the start request makes its engine ask for a pick.
// What it answers changes nothing here.
void DPickNodeThd::AskCandidate() {
  DConmanMsg start = BuildRequest(CMMSG_PICK_START);
  start.AppendClid(ELEM_TARGET_CLID, m_pickee);
  DClidList target;
  target.Append(m_pickee);
  UnlockPick();
  std::optional<DConmanMsg> refusal;
  uint32_t acks = 0;
  IgnoreStatus(SendToAnchors(&start, target, true, &refusal, &acks));  // see above
  LockPick();
}

void DPickNodeThd::WaitForWake() {
  UnlockPick();
  m_wakeEvent.Wait(kWakeWaitMs);
  LockPick();
}

void DPickNodeThd::SetPicked() {
  m_state = PICK_PICKED;
  m_wakeEvent.Set();
}

// Pick messages carry no sequence when built: the client appends it after their own elements.
DConmanMsg DPickNodeThd::BuildRequest(uint16_t tag) const {
  const DNodeIdentity self = NodeIdentity();
  DConmanMsg request = DConmanMsg::Transmit(kPickCapacity, tag, self.facts.Clid(), 0);
  request.AppendString(ELEM_CLOUD_NAME, self.cloudName.Text());
  request.AppendU16(ELEM_PICK_ID, m_pickId);
  return request;
}

// Like every datagram of the service, the requests leave by the node's own interface.
ClStatus DPickNodeThd::SendToAnchors(DConmanMsg* request, const DClidList& targets,
                                     bool stopOnError, std::optional<DConmanMsg>* refusal,
                                     uint32_t* acks) const {
  TREVEL_ASSERT_F(!IsLockedByMe(), "pick lock %u held across a send", m_pickId);
  const DNodeIdentity self = NodeIdentity();
  DConmanClient client(self.facts.Clid(), self.cloudId);
  client.SetMulticastInterfaces({self.facts.NetAddr()});
  client.SetStopEvent(&m_stopEvent);
  return client.MultiTargetRequest(request, targets, acks, stopOnError, refusal,
                                   ReplyTag(request->MessageTag()));
}

// Withdrawals and commits: a target that misses one is set right by its next pass or its limit.
void DPickNodeThd::SendWithoutAnswer(uint16_t tag, const DClidList& targets) const {
  DConmanMsg request = BuildRequest(tag);
  std::optional<DConmanMsg> refusal;
  uint32_t acks = 0;
  IgnoreStatus(SendToAnchors(&request, targets, false, &refusal, &acks));  // see above
}
