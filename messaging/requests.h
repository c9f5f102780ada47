// DRequestThd: the "Request" thread. It owns a bounded queue of received messages and serves them
// one at a time, through the request processor, so that the receive thread never waits on the
// directory or on a reply.
// Safe for concurrent use: Queue and PostReleaseSubordinate from any thread (the receive thread
// and directory synchronisation); the processor is owned by the Request thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "messaging/coordination.h"
#include "messaging/directory_view.h"
#include "messaging/request_processor.h"
#include "messaging/update_roles.h"
#include "node/netaddr.h"
#include "platform/sync.h"
#include "service/status_type.h"
#include "service/uthreads.h"
#include "service/wqueue.h"
#include "wire/protocol.h"

class DRequestThd final : public DSuspThdBase {
 public:
  // Reads the queue limit ("RequestQueueLimit"). Borrows `directory` for the read-only answers,
  // for the object's lifetime; `makeRoles` makes the node's roles in directory updates (none when
  // empty: the thread then serves the read-only requests only).
  explicit DRequestThd(DDirectoryView* directory, const UpdateRolesMaker& makeRoles = {});
  ~DRequestThd() override;

  ClStatus Run() override;
  // Refuses further queueing at once and ends the loop; queued messages are freed with the
  // object.
  void Stop() override;

  // What the receive thread knows of a message it queues.
  enum Origin {
    kAnyone,      // within the queue limit
    kFromAnchor,  // an anchor's notice, prepare or abort: within twice the limit
    kPrecedence,  // as kFromAnchor, a prepare that this node gives way to until it is served
  };
  // Takes `message` (null afterwards) from `source` when there is room, true then. A refusal
  // leaves the message with the caller; the first refusal of a series reports CMEV_QUELIMEX.
  // The anchors' messages have room of their own beyond the limit, as many again: they are few
  // (one update at a time per anchor), and while clients' requests fill the queue an update
  // whose prepare or notice is lost waits out a receive time-out or more.
  bool Queue(std::unique_ptr<DConmanMsg>& message, const DNetAddr& source,
             Origin origin = kAnyone);
  // A work item that returns a subordinate to idle.
  void PostReleaseSubordinate();

  // The updates this node coordinates, as the Receive thread judges what arrives for them.
  DCoordination& Coordination() { return m_coordination; }

  uint32_t QueueLimit() const { return m_queueLimit; }
  // Messages waiting to be served.
  uint32_t QueuedCount() { return m_queue.ReadyCount(); }

 protected:
  void CancelBlockingWait() override { Stop(); }

 private:
  class MessageItem;
  class ReleaseItem;

  void RunDueItems();

  // Outlives the queue, whose prepares of precedence hold on to it.
  DCoordination m_coordination;
  DWorkQueue m_queue;
  const uint32_t m_queueLimit;
  std::atomic<bool> m_stopping{false};
  platform::Event m_stopEvent;
  // Consecutive refusals; only the receive thread queues.
  std::atomic<uint32_t> m_refusals{0};
  // Owned by the Request thread.
  DRequestProcessor m_processor;
};
