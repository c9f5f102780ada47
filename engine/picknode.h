// Pick node: the two "PickNode" threads (pick identifiers 0 and 1) through which the anchors agree
// on one node for a role the engine needs. Each engine request runs one election on the thread of
// its identifier: the live anchor with the highest clid proposes itself to every live anchor and
// commits once all accept; every anchor then reports the same node with JPickedNode. The same
// object answers the pick messages of other anchors, handed over by the Receive thread.
// Safe for concurrent use: the election state is guarded by the pick lock, which no one holds
// across a send's wait for answers or across the wait on the wake event.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "messaging/pick_sink.h"
#include "node/clid.h"
#include "node/netaddr.h"
#include "platform/sync.h"
#include "platform/sync_mutex.h"
#include "service/status_type.h"
#include "service/uthreads.h"
#include "service/wqueue.h"
#include "wire/engine_ops.h"
#include "wire/protocol.h"

// Where an election's outcome and a peer's request to take part go: the engine, in the service.
class DPickReports {
 public:
  virtual ~DPickReports() = default;
  virtual ClStatus JPickedNode(uint32_t pickId, DClid picked, ClStatus status) = 0;
  virtual ClStatus JPickStarting(uint32_t pickId, DClid asker) = 0;
};

// The service's engine interface as the reports' target; lives as long as the process.
DPickReports& VortanPickReports();

enum DPickState : uint32_t {
  PICK_IDLE = 0,
  PICK_PICKING = 1,
  PICK_PICKED = 2,
  PICK_FINISHED = 3,
};

inline constexpr uint16_t kPickIdCount = 2;

// The name of a pick identifier in trace lines.
const char* PickName(uint32_t pickId);
// The highest clid of a list of live anchors, as unsigned 32-bit values.
// REQUIRES: nodes not empty.
DClid HighestClid(const DClidList& nodes);

class DPickNodeThd final : public DOnDemandThdBase {
 public:
  // A run gives up after this long without agreement.
  static constexpr uint32_t kRunLimitMs = 90000;
  // The longest wait for a commit, or before a candidate proposes again.
  static constexpr uint32_t kWakeWaitMs = 5000;
  // The answer to a start request while a JPickStarting is already queued (ERROR_SIGNAL_PENDING).
  static constexpr ClStatus kStartPending = ClStatus::Win32(162);

  // `anchors` answers the live-anchor queries, `reports` takes the J requests and `queue` the
  // JPickStarting work items; all three are borrowed for as long as the object or a queued item
  // lives. Throws XResource when an event cannot be made.
  DPickNodeThd(uint16_t pickId, DEngineOps* anchors, DPickReports* reports, DWorkQueue* queue);
  ~DPickNodeThd() override;

  // The engine asked for an election: starts the thread unless it runs or the service stops.
  void Notify();
  ClStatus Run() override;
  // Ends a run in progress with CLSTATUS_TIMEOUT, also while it waits for other anchors'
  // answers; later notifies are ignored.
  void Stop() override;

  // One pick message of another anchor for this identifier, answered before it returns.
  void HandleMessage(DConmanMsg& message, const DNetAddr& source);

  uint16_t PickId() const { return m_pickId; }
  // What the state was when the caller looked.
  DPickState State();

 protected:
  void CancelBlockingWait() override { Stop(); }

 private:
  class PickGuard;
  struct Received;

  // The pick lock; XMutex when it cannot be taken or released. REQUIRES for Lock: not held by
  // the caller (it is not re-entrant).
  void LockPick();
  void UnlockPick();
  bool IsLockedByMe() const;

  // The phases of a run; each REQUIRES the pick lock and may release it while it sends or waits.
  ClStatus Elect(uint32_t startTick, DClid* picked);
  ClStatus ProposeSelf(int* hint);
  ClStatus CommitProposal(const DClidList& targets, int* hint);
  void AskCandidate();
  void WaitForWake();
  void SetPicked();

  // Requests to other anchors, sent without the pick lock.
  ClStatus SendProposal(const DClidList& targets, int* hint) const;
  DConmanMsg BuildRequest(uint16_t tag) const;
  ClStatus SendToAnchors(DConmanMsg* request, const DClidList& targets, bool stopOnError,
                         std::optional<DConmanMsg>* refusal, uint32_t* acks) const;
  void SendWithoutAnswer(uint16_t tag, const DClidList& targets) const;

  // The handlers of the four messages. REQUIRE the pick lock.
  void OnPropose(const Received& in);
  void OnWithdrawOrCommit(const Received& in);
  void OnStart(const Received& in);
  void Reply(const Received& in, ClStatus status, bool namePickee);
  // Queues a JPickStarting for `asker` unless one is queued already; false in that case.
  bool QueuePickStarting(DClid asker);

  const uint16_t m_pickId;
  DEngineOps* m_anchors;
  DPickReports* m_reports;
  DWorkQueue* m_queue;
  platform::Event m_wakeEvent;  // auto-reset: PICKED reached, or a stop asked for
  platform::Event m_stopEvent;  // manual-reset, set by Stop: ends a send's wait for answers
  std::atomic<bool> m_stopping{false};
  // Queued JPickStarting items not yet destroyed; shared with them, since the queue may outlive
  // this object.
  std::shared_ptr<std::atomic<uint32_t>> m_startsQueued;

  platform::RecursiveMutex m_pickLock;  // used without recursion
  // Guarded by m_pickLock:
  DPickState m_state = PICK_IDLE;
  DClid m_pickee;
  uint32_t m_pickeeSeq = 0;
  DClidList m_nodes;
  uint32_t m_seq = 0;
};

// The PickNode threads by pick identifier; set by the service while its threads exist.
extern std::array<DPickNodeThd*, kPickIdCount> g_pickThread;

// Hands each pick message to the thread that ELEM_PICK_ID names in g_pickThread; drops a message
// without one, with an identifier of 2 or more, or for a thread that does not exist.
DPickMessageSink& PickMessageRouter();
