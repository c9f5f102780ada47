// The engine queries that the cloud layer needs to find the live anchors and to know its peers:
// the quorum state, the anchors of the engine's node directory, and the state and entry of one
// node. The engine interface
// implements them; tests implement them with fakes. Each returns a status of service/status.h.
// Implementations are safe for concurrent use.
#pragma once

#include <cstdint>

#include "node/clid.h"
#include "node/nodefacts.h"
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
  // The entry of `node` in the engine's copy of the directory; a failure when there is none.
  virtual ClStatus NodeFacts(DClid node, DNodeFacts* out) = 0;
};

// True when the engine reports `node` down or does not know it.
inline bool EngineHearsNothingOf(DEngineOps& engine, DClid node) {
  const ClStatus state = engine.NodeState(node);
  return state == CLSTATUS_NODESTATE_DOWN || state == CLSTATUS_NODESTATE_UNKNOWN;
}

// True when the engine's copy holds `clid` as an anchor recorded at the IP address of `source`.
inline bool EngineKnowsAnchorAt(DEngineOps& engine, DClid clid, const DNetAddr& source) {
  DNodeFacts entry;
  return !clid.IsNull() && engine.NodeFacts(clid, &entry).IsSuccess() && entry.Clid() == clid &&
         entry.IsAnchorAt(source);
}
