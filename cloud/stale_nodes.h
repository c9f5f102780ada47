// The last step of a directory synchronisation: what the anchor no longer lists goes. On an
// anchor the registry entries whose names the anchor did not list are deleted, a few at a time;
// every node removes from its engine the identifiers that no listed node claimed. A failure is
// reported once per status and never stops the rest.
// Thread-compatible: callers synchronise. REQUIRES: the directory lock held by the caller.
#pragma once

#include <string>
#include <vector>

#include "engine/vortanif.h"
#include "node/clid.h"

// Entries deleted per walk of the registry directory: the walk starts again after each batch,
// because deleting keys while enumerating them moves the enumeration's index.
inline constexpr size_t kStaleBatch = 10;

// Deletes every registry entry whose name is not in `listed` (compared without regard to case);
// CMEV_NODESLEFTP for a failure, and that entry is not tried again.
void RemoveStaleEntries(const std::vector<std::string>& listed);

// JNodeDirRemove for each of `leftover` with a record that carries only the identifier;
// CMEV_NODESLEFTV for a failure.
void RemoveStaleEngineNodes(const DClidList& leftover, DVortanIf& engine);
