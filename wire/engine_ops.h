// The engine queries that the cloud layer needs to find the live anchors: the quorum state, the
// anchors of the engine's node directory and the state of one node. The engine interface
// implements them; tests implement them with fakes. Each returns a status of service/status.h.
// Implementations are safe for concurrent use.
#pragma once

#include <cstdint>

#include "node/clid.h"

class DEngineOps {
 public:
  virtual ~DEngineOps() = default;

  // 0 while the cloud has quorum.
  virtual uint32_t QuorumState() = 0;
  // Clears `out`, then lists at most `capacity` anchor identifiers of the engine's directory
  // that follow `after` in the engine's order (all of them from the start when `after` is null).
  virtual uint32_t ListAnchorNodes(DClid after, uint32_t capacity, DClidList* out) = 0;
  // 0 when the node is up; CLSTATUS_NODESTATE_DOWN or CLSTATUS_NODESTATE_UNKNOWN otherwise.
  virtual uint32_t NodeState(DClid node) = 0;
};
