// LoseAnchority: the fault-insertion library's way to make this anchor give up its anchor
// status while the service runs: the engine drops its anchor duties, then the cloud records the
// node as a non-anchor. The last anchor of a directory never gives up.
// Owned by the test library's thread, its only caller; it reads the directory without its lock
// and publishes the node's new facts through the node identity's update.
#pragma once

#include <cstdint>
#include <functional>

#include "messaging/directory_view.h"
#include "service/status.h"

// Success for a node that is no anchor; CLSTATUS_LASTANCHOR when `directory` lists this node as
// its only anchor, CLSTATUS_REJECTED when it lists none and the walk's status when it cannot be
// read whole, all without changing anything; else the failure of `dropAnchorDuties` (the
// engine's JNodeLoseAnchority) or the status of the SetAnchor request, after which this node's
// facts are the ones the cloud returned.
ClStatus LoseAnchority(DDirectoryView& directory,
                       const std::function<ClStatus()>& dropAnchorDuties);
