// Where directory synchronisation reads the cloud's directory: the anchors that answer a search
// made afresh for every pass, and of the copies they hold the one the cloud keeps (its anchor,
// instance, digest and node names), then each node's facts from that copy. The service reads
// through the client engine; tests put an anchor of their own behind the interface.
// Thread-compatible: callers synchronise (a source belongs to one synchronisation run).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "node/clid.h"
#include "node/dirdigest.h"
#include "node/nodefacts.h"
#include "service/status_type.h"

// What an anchor lists of its directory.
struct DAnchorDirectory {
  DClid anchor;                    // who answered (null when it gave no identifier)
  uint32_t instance = 0;           // its directory instance; 0 when it has no directory
  std::vector<std::string> names;  // every node of its directory
  DDirDigest digest = 0;           // of its entries, when it has a directory
};

class DSyncSource {
 public:
  virtual ~DSyncSource() = default;
  // Asks the cloud's anchors and lists the copy of the directory the cloud keeps (see
  // synch_census.h); the search ends early once each of `expectedAnchors` has answered. Success,
  // or the status of the failed step.
  virtual ClStatus ListDirectory(const DClidList& expectedAnchors, DAnchorDirectory* out) = 0;
  // The facts of node `name` in the copy listed last; their instance is that copy's.
  virtual ClStatus GetFacts(std::string_view name, DNodeFacts* out) = 0;
};

// The client engine's source: CMMSG_FIND_ANCHOR, then CMMSG_LIST_NAMES and CMMSG_GET_FACTS to
// each anchor at the furthest instance, sent for this node (g_localFacts, g_cloudId,
// g_cloudName) from its configured interface.
std::unique_ptr<DSyncSource> MakeClientSyncSource();
