// The engine's own copy of the node directory: the records the configuration manager sent,
// kept in clid order, and the directory instance it last set.
// Thread-compatible: callers synchronise (owned by the engine's loop).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "node/clid.h"
#include "node/dirdigest.h"
#include "node/nodefacts.h"
#include "service/status_type.h"

class NodeCopy {
 public:
  // Success, or CLSTATUS_ALREADYMEMBER when the clid is in the copy.
  ClStatus Add(const DNodeFacts& facts);
  // Success, or CLSTATUS_NOTMEMBER when the clid is not in the copy.
  ClStatus Change(const DNodeFacts& facts);
  ClStatus Remove(DClid clid);
  // Null when the clid is not in the copy.
  const DNodeFacts* Get(DClid clid) const;

  // Up to `capacity` clids that follow `after` in clid order (from the first when `after` is
  // null), anchors only when asked.
  std::vector<DClid> List(DClid after, uint32_t capacity, bool anchorsOnly) const;

  // Replaces the whole copy.
  void Reset(const std::vector<DNodeFacts>& nodes, uint32_t instance);

  uint32_t Instance() const { return m_instance; }
  void SetInstance(uint32_t instance) { m_instance = instance; }
  const std::map<uint32_t, DNodeFacts>& Nodes() const { return m_nodes; }
  DDirDigest Digest() const;

 private:
  std::map<uint32_t, DNodeFacts> m_nodes;  // by clid value
  uint32_t m_instance = 0;
};
