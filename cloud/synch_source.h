// Where directory synchronisation reads the cloud's directory: an anchor found afresh for every
// pass, its instance and node names, then each node's facts from that same anchor. The service
// reads through the client engine; tests put an anchor of their own behind the interface.
// Thread-compatible: callers synchronise (a source belongs to one synchronisation run).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "node/clid.h"
#include "node/nodefacts.h"
#include "service/status_type.h"

// What an anchor lists of its directory.
struct DAnchorDirectory {
  DClid anchor;                    // who answered (null when it gave no identifier)
  uint32_t instance = 0;           // its directory instance; 0 when it has no directory
  std::vector<std::string> names;  // every node of its directory
};

class DSyncSource {
 public:
  virtual ~DSyncSource() = default;
  // Locates an anchor of the cloud and lists its directory. Success, or the status of the failed
  // step.
  virtual ClStatus ListDirectory(DAnchorDirectory* out) = 0;
  // The facts of node `name` from the anchor that listed last; their instance is the anchor's
  // instance when it answered.
  virtual ClStatus GetFacts(std::string_view name, DNodeFacts* out) = 0;
};

// The client engine's source: CMMSG_FIND_ANCHOR, CMMSG_LIST_NAMES and CMMSG_GET_FACTS sent for
// this node (g_localFacts, g_cloudId, g_cloudName) from its configured interface.
std::unique_ptr<DSyncSource> MakeClientSyncSource();
