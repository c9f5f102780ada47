// CollectLiveAnchors: the anchors the engine reports as up, which an update's coordinator and a
// pick-node election address.
// Safe for concurrent use when the engine operations are.
#pragma once

#include "node/clid.h"
#include "wire/engine_ops.h"

// Replaces `out` with the anchors of the engine's directory whose node state is up, in the
// engine's order. False when the quorum state or the anchor list cannot be had, when the list
// holds more anchors than a cloud can (DClid::GROUP_SIZE), or when no anchor is up (the
// coordinator makes that CLSTATUS_LACK_OF_QUORUM).
bool CollectLiveAnchors(DEngineOps& engine, DClidList* out);
