// DDirSyncRequester: where the directory store asks for a directory synchronisation when a change
// notice shows that this node missed earlier changes. The synchronisation thread implements it.
// Implementations are safe for concurrent use.
#pragma once

#include <cstdint>

class DDirSyncRequester {
 public:
  virtual ~DDirSyncRequester() = default;
  // Asks for a run towards `targetInstance` (0: whatever the anchor has); false when refused.
  virtual bool RequestSync(uint32_t targetInstance) = 0;
};
