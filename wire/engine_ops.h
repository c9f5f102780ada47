// The engine queries that the cloud layer needs to find the live anchors: the quorum state, the
// anchors of the engine's node directory and the state of one node. The engine interface
// implements them; tests implement them with fakes. Each returns a status of service/status.h.
// Implementations are safe for concurrent use.
#pragma once

#include <cstdint>

#include "node/clid.h"
#include "service/status.h"

class DEngineOps {
 public:
  virtual ~DEngineOps() = default;

  // Success while the cloud has quorum.
  virtual ClStatus QuorumState() = 0;
  // Clears `out`, then lists at most `capacity` anchor identifiers of the engine's directory
  // that follow `after` in the engine's order (all of them from the start when `after` is null).
  virtual ClStatus ListAnchorNodes(DClid after, uint32_t capacity, DClidList* out) = 0;
  // Success when the node is up; CLSTATUS_NODESTATE_DOWN or CLSTATUS_NODESTATE_UNKNOWN otherwise.
  virtual ClStatus NodeState(DClid node) = 0;
};
