// DUpdateRoles: an anchor's part in directory updates, as the request processor hands it every
// received message. The update protocol implements it above the messaging layer; a request thread
// without one serves the read-only requests only.
// Owned by the Request thread: every call comes from it, between or within its work items.
#pragma once

#include <functional>
#include <memory>

class DConmanMsg;
class DCoordination;
class DNetAddr;
class DWorkQueue;

class DUpdateRoles {
 public:
  virtual ~DUpdateRoles() = default;

  // Takes `message` from `source` when it belongs to the update protocol, or when this node waits
  // for its coordinator and so serves nothing else; false leaves it to the read-only answers.
  virtual bool Handle(DConmanMsg& message, const DNetAddr& source) = 0;
  // Ends, within the same work item, what Handle began.
  virtual void Complete() = 0;
  // Directory synchronisation brought this subordinate up to date: it waits no longer.
  virtual void ReleaseSubordinate() = 0;
  // A program error when the role between work items does not fit the node's anchor role.
  virtual void CheckRoleInvariant() const = 0;
};

// Makes the roles of a request thread, given the thread's queue for their timed work items and
// what its Receive thread knows of the updates this node coordinates, both borrowed for as long
// as the roles live.
using UpdateRolesMaker =
    std::function<std::unique_ptr<DUpdateRoles>(DWorkQueue& queue, DCoordination& coordination)>;
