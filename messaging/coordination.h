// DCoordination: the update this anchor coordinates, as the Receive thread sees it, so that a
// collision with another coordinator is settled at once rather than behind the request thread,
// which waits for the anchors' answers while it coordinates. Of two coordinators the one with the
// lower identifier has precedence. In a collision of A (lower) and B:
//   - A answers B's CMMSG_UPDATE_PREPARE at once with CLSTATUS_NODEDIR_BUSY (its directory lock
//     is held), which ends B's prepare (B asks no anchor with precedence again).
//   - B queues A's prepare and gives way: its own prepare ends (on A's busy answer or on A's
//     prepare, whichever comes first), it sends CMMSG_UPDATE_ABORT to the anchors it asked, and A
//     answers that abort at once with status 0; B answers its requester CLSTATUS_NODEDIR_BUSY and
//     then serves A's prepare (status 0 when its directory agrees), and applies A's notice.
//   - A third anchor C that took B's prepare answers A busy until B's abort frees it; A asks it
//     again (C alone) within one receive time-out before it counts the refusal. C answers B's
//     abort with status 0 even once it has become A's subordinate.
// While this anchor coordinates, any abort from another anchor is answered at once with status 0
// (a coordinator is nobody's subordinate) and queued all the same, so that it still follows, in
// order, a prepare of that anchor that waits in the queue. An anchor with a prepare of precedence
// waiting in its queue, or that heard one while it coordinated, begins no update of its own and
// ends the one it has: its requester is answered busy. Only prepares and aborts that name this
// node among their targets, from an anchor of the directory at its recorded address, are judged
// so; those and the anchors' notices are queued within room of their own beyond the queue limit.
// Safe for concurrent use: the update processor (Request thread) begins and ends coordinating and
// asks whether it must give way; the Receive thread judges what arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "messaging/directory_view.h"
#include "node/clid.h"
#include "node/netaddr.h"
#include "platform/sync.h"
#include "service/status_type.h"
#include "wire/protocol.h"

class DCoordination final {
 public:
  // What the Receive thread does with a datagram of the update protocol or a change notice. All
  // but kQueue come from an anchor of the directory, and are queued within the room kept for the
  // anchors' messages, so that a queue full of clients' requests does not hold an update up.
  enum class Verdict {
    kQueue,            // as any other message
    kQueueAnchors,     // queue it: a notice, prepare or abort of an anchor
    kQueuePrecedence,  // queue it: a prepare of precedence, which this node must give way to
    kRefuseBusy,       // answer CLSTATUS_NODEDIR_BUSY now; not queued
    kQueueAndAnswer,   // queue it, then answer status 0 now
  };

  // Borrows `directory` for the object's lifetime, to know the anchors; `giveWay` is a
  // manual-reset event, not signalled.
  DCoordination(DDirectoryView* directory, platform::Event giveWay);
  DCoordination(const DCoordination&) = delete;
  DCoordination& operator=(const DCoordination&) = delete;

  // ---- The update processor (Request thread) ----
  // From acceptance of a client's change until its outcome is sent.
  void Begin();
  void End();
  // A prepare of precedence waits in the queue, or came while this node coordinated (even when
  // the queue had no room for it): this node's own update must end.
  bool MustGiveWay();
  // Signalled while MustGiveWay holds; a coordinator's prepare stops waiting when it is.
  const platform::Event& GiveWayEvent() const { return m_giveWay; }

  // ---- The Receive thread ----
  Verdict Judge(DConmanMsg& message, const DNetAddr& source);
  // The answer to `message` with `status` that the verdict asks for; nothing when it cannot be
  // built.
  std::optional<DConmanMsg> Answer(DConmanMsg& message, ClStatus status);

  // Held by a queued prepare of precedence until it has been served (or dropped with the queue).
  class Waiting final {
   public:
    explicit Waiting(DCoordination* coordination);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    DCoordination* m_coordination;
  };

 private:
  // A message of another anchor of the directory, at its recorded address; its sender in *sender.
  bool FromAnchor(DConmanMsg& message, const DNetAddr& source, DClid* sender);
  // Whose ELEM_TARGETS names this node.
  static bool ToMe(DConmanMsg& message);
  void Count(int change);
  void SetOutranked(bool outranked);
  // REQUIRES: m_lock held.
  void SignalGiveWay();

  DDirectoryView* m_directory;
  std::atomic<bool> m_coordinating{false};
  std::mutex m_lock;
  // Guarded by m_lock:
  uint32_t m_waiting = 0;
  bool m_outranked = false;  // a prepare of precedence came during this coordination
  platform::Event m_giveWay;
};
