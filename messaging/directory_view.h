// DDirectoryView: the reads of the node directory that the request thread makes while it answers
// client requests, and the application of a change notice on a node that keeps no directory of
// its own. The directory store implements it; the request thread borrows it.
// Implementations are safe for concurrent use: the request thread calls them without the
// directory lock, accepting a racing change.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "node/clid.h"
#include "node/netaddr.h"
#include "node/nodefacts.h"
#include "service/status_type.h"

class DConmanMsg;

class DDirectoryView {
 public:
  virtual ~DDirectoryView() = default;

  // The entry named `name` into *out: success when found and valid, else the status of the read
  // (CLSTATUS_UNKNOWN_NODE for a node that is not there).
  virtual ClStatus ReadEntry(std::string_view name, DNodeFacts* out) = 0;
  // The entry whose identifier is `clid`; false when there is none.
  virtual bool LookupClid(DClid clid, DNodeFacts* out) = 0;
  // Calls `visit` for every entry in directory order until it returns false. Success when the
  // walk reached the end or `visit` ended it, and when there is no directory (nothing is
  // visited). Otherwise the walk stopped at an entry that cannot be read, and this is the status
  // of that read: the entries visited are then only part of the directory, never to be taken
  // for all.
  virtual ClStatus ForEachEntry(const std::function<bool(const DNodeFacts&)>& visit) = 0;
  // True when `clid` is an anchor of this node's directory (of the engine's copy, on a node that
  // keeps none) recorded at the IP address of `source`.
  virtual bool IsAnchorAt(DClid clid, const DNetAddr& source) = 0;
  // The directory instance this node is at.
  virtual uint32_t CurrentInstance() = 0;
  // Applies a CMMSG_NODE_ADDED, _REMOVED or _CHANGED notice of this node's cloud.
  virtual void ApplyUpdateNotice(DConmanMsg& notice) = 0;
};
