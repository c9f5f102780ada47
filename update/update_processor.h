// DUpdateProcessor: an anchor's roles in directory updates. Idle (ROLE_PEON) it accepts a
// client's directory change as its coordinator, or a coordinator's prepare as a subordinate. The
// coordinator and the subordinate-to-be begin in Handle and end in Complete of the same work item;
// a subordinate waits between work items for its coordinator's notice or abort, watched by a
// timed item on the request thread's queue; meanwhile it answers the reads of the directory and
// holds a client's change back for a moment. While it coordinates, the Receive thread settles a
// collision with another coordinator (DCoordination): of the two the lower identifier goes on,
// and the other gives way at once, aborting with CLSTATUS_NODEDIR_BUSY, which its requester asks
// again for; busy answers of the anchors are asked again within one receive time-out, since a
// subordinate of a coordinator that gives way is free again soon.
// Owned by the Request thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/retry_series.h"
#include "cloud/xnodedir.h"
#include "messaging/coordination.h"
#include "messaging/untrusted_senders.h"
#include "messaging/update_roles.h"
#include "node/netaddr.h"
#include "service/status_type.h"
#include "service/wqueue.h"
#include "update/duplicate_memory.h"
#include "update/update_state.h"
#include "wire/engine_ops.h"
#include "wire/protocol.h"

// A node's role in directory updates.
enum : uint32_t {
  ROLE_COORDINATOR = 0,          // carries out an update it accepted (within one work item)
  ROLE_SUBORDINATE = 1,          // answered a prepare; waits for the notice or the abort
  ROLE_SUBORDINATE_WANNABE = 2,  // checks a prepare it accepted (within one work item)
  ROLE_PEON = 3,                 // idle; the only role of a non-anchor
};

class DUpdateProcessor final : public DUpdateRoles {
 public:
  // How long a subordinate waits before it asks the engine whether its coordinator still lives.
  static constexpr uint32_t kWatchdogMs = 3000;
  // A client's change that reaches a subordinate is held back, and looked at again every
  // kHoldStepMs, until the subordinate's update has ended; after kMaxHoldMs it is answered busy,
  // well before its requester sends it again.
  static constexpr uint32_t kHoldStepMs = 10;
  static constexpr uint32_t kMaxHoldMs = 1000;
  // At most this many are held at once, so that held requests never crowd the queue that the
  // anchors' own messages need; the others are answered busy at once.
  static constexpr uint32_t kMaxHeld = 4;
  // The longest a subordinate waits, whatever the engine says of its coordinator: far beyond any
  // update's prepare and commit, yet short enough that a coordinator that never ends its update
  // (or a forged prepare) leaves the directory's updates free again soon.
  static constexpr uint32_t kMaxSubordinateWaitMs = 10 * kWatchdogMs;

  // Borrows, for the processor's lifetime: `store` for the updates, `engine` for the live anchors
  // and the coordinator's state, `queue`, the request thread's queue, for the watchdog, and
  // `coordination`, which tells the Receive thread when this node coordinates.
  DUpdateProcessor(DExtNodeDir& store, DEngineOps& engine, DWorkQueue& queue,
                   DCoordination& coordination);

  bool Handle(DConmanMsg& message, const DNetAddr& source) override;
  void Complete() override;
  void ReleaseSubordinate() override;
  // Between work items an anchor is never coordinator and a non-anchor is always idle.
  void CheckRoleInvariant() const override;
  uint32_t Role() const { return m_nodeRole; }

 private:
  class WatchdogItem;
  class HeldRequestItem;

  bool HandleAsPeon(DConmanMsg& message, const DNetAddr& source);
  // False for the reads of the directory, which the read-only answers serve.
  bool HandleAsSubordinate(DConmanMsg& message, const DNetAddr& source);
  void Reset();

  // ---- Client update requests (CMMSG_JOIN, _LEAVE, _CHANGE_ADDRESS, _SET_ANCHOR) ----
  struct ClientRequest;
  // Idle: accepted as coordinator, or answered at once. A subordinate answers busy.
  void OnUpdateRequest(DConmanMsg& request, const DNetAddr& source, bool idle);
  // A subordinate holds the request back (a copy of it) while it has been held for less than
  // kMaxHoldMs since `heldSince`, and answers it busy after that.
  void HoldUpdateRequest(DConmanMsg& request, const DNetAddr& source, uint32_t heldSince);
  // A held request, looked at again: served as it would be now when this node is idle.
  void ServeHeld(DConmanMsg& request, const DNetAddr& source, uint32_t heldSince);
  // A copy of a received message, as readable as the original; nothing when it cannot be made.
  static std::optional<DConmanMsg> CopyOf(const DConmanMsg& message);
  bool ReadClientRequest(DConmanMsg& request, ClientRequest* out);
  void BecomeCoordinator(DConmanMsg& request, std::optional<DConmanMsg> reply,
                         const ClientRequest& client, const DNetAddr& source);
  // The facts the update starts from: the stored entry changed as asked, or fresh facts.
  DNodeFacts FactsOnAcceptance(DConmanMsg& request, const ClientRequest& client,
                               const DNetAddr& source);
  // Appends ELEM_STATUS and, for the statuses that carry them, the cloud identifier of a join and
  // `facts` (or the named entry, when there are no facts), then sends `reply` to `to`.
  void SendFinalReply(DConmanMsg& reply, uint32_t command, ClStatus status,
                      const std::optional<DNodeFacts>& facts, const std::string& name,
                      const DNetAddr& to);

  // ---- Coordinator (ROLE_COORDINATOR, in Complete) ----
  void CompleteAsCoordinator();
  // The update ended to let a coordinator with precedence go first: the requester is not
  // answered yet, its request is held back and served once that update has ended.
  void GiveWay();
  // Both roles: the update checked against this node's directory; success when it may go ahead.
  // For an update of a listed node, `*stored` is its entry.
  ClStatus Validate(DNodeFacts* stored);
  ClStatus ValidateJoin();
  // A leave or change of the listed node `stored`, as its requester's address speaks for it.
  ClStatus CheckRequesterAddress(const DNodeFacts& stored);
  ClStatus Prepare();
  // Asks the live anchors, then commits or aborts.
  ClStatus Distribute();
  // The prepare to the anchors: success when every one accepted, else the abort's status. Ends
  // with CLSTATUS_NODEDIR_BUSY as soon as this node must give way to another coordinator.
  ClStatus PrepareAnchors();
  // CMEV_UPDREFUSED for an anchor's refusal of the prepare, once per series of refusals.
  void ReportRefusal(DConmanMsg& refusal, ClStatus status);
  ClStatus Commit();
  ClStatus Abort(ClStatus status);
  // One multi-target request of the update to m_anchors, from this node's own address. A prepare
  // asks a busy anchor again for a while, and stops when this node must give way.
  ClStatus AskAnchors(DConmanMsg* message, bool prepare, uint16_t replyTag, uint32_t* ackCount,
                      std::optional<DConmanMsg>* refusal);
  void Finish(ClStatus status);
  void ReportOutcome(ClStatus status);

  // ---- Subordinate ----
  void OnPrepare(DConmanMsg& prepare, const DNetAddr& source);
  void OnRepeatedPrepare(DConmanMsg& prepare, const DNetAddr& source);
  void OnNotice(DConmanMsg& notice);
  void OnAbort(DConmanMsg& abort, const DNetAddr& source);
  void CompleteAsSubordinate();
  // A subordinate whose coordinator the engine reports down or unknown, or that has waited
  // kMaxSubordinateWaitMs, gives up waiting; otherwise the watch goes on.
  void Watchdog();
  // A prepare or abort that names this node among its targets, from a known sender.
  static bool AddressedToMe(DConmanMsg& message, DClid* sender);
  void ReplyWithStatus(DConmanMsg& request, ClStatus status, const DNetAddr& to);
  void PostWatchdog();

  DExtNodeDir& m_store;
  DEngineOps& m_engine;
  DWorkQueue& m_queue;
  DCoordination& m_coordination;
  uint32_t m_nodeRole = ROLE_PEON;
  DDbUpdate m_dbUpdate;
  // Watchdog items in the queue; they outlive an update's reset.
  uint32_t m_watchdogs = 0;
  // Held requests in the queue.
  uint32_t m_held = 0;
  DDuplicateMemory m_list;
  // The last update this node took part in as a subordinate: a copy of its prepare that comes
  // after it ended (a coordinator sends its prepare again to anchors that answered busy, and
  // after each receive time-out) is passed over, since that coordinator is done with it.
  struct EndedUpdate {
    DClid coordinator;
    uint32_t sequence = 0;
  };
  std::optional<EndedUpdate> m_ended;
  // Changes refused for a live node asked from another address.
  DUntrustedSenders m_untrusted;
  // The refusals reported since every anchor last accepted a prepare, and the anchor whose they
  // are: a series belongs to one anchor.
  DFailureSeries m_refusals;
  DClid m_refuser;
};

// The roles of an anchor's request thread over `store` and `engine`, both borrowed for as long as
// the thread lives.
UpdateRolesMaker AnchorUpdateRoles(DExtNodeDir& store, DEngineOps& engine);
