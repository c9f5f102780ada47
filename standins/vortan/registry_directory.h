// The engine's reading of the node directory that anchors keep in the registry (NodeDirectory
// under the engine component key, one subkey per node name; "DirectoryInstance" under
// Parameters), which is how it reloads its copy on JNodeDirReset 1.
// Safe for concurrent use: every read opens its own keys.
#pragma once

#include <cstdint>
#include <vector>

#include "node/nodefacts.h"

struct RegistryDirectory {
  std::vector<DNodeFacts> nodes;  // the valid entries, in the registry's order
  uint32_t instance = 0;          // 0 when missing
  uint32_t skipped = 0;           // entries that are not valid directory entries
};

// A missing NodeDirectory reads as an empty directory.
RegistryDirectory ReadRegistryDirectory();
