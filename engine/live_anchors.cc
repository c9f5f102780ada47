#include "engine/live_anchors.h"

#include "service/status.h"

namespace {

// One more than a cloud can hold, so that an engine reporting too many is caught.
constexpr uint32_t kAnchorListCapacity = DClid::GROUP_SIZE + 1;

}  // namespace

bool CollectLiveAnchors(DEngineOps& engine, DClidList* out) {
  out->Clear();
  if (engine.QuorumState() != CLSTATUS_SUCCESS) return false;
  DClidList anchors;
  if (engine.ListAnchorNodes(DClid::Null(), kAnchorListCapacity, &anchors) != CLSTATUS_SUCCESS) {
    return false;
  }
  // The engine's directory comes from the network: more anchors than a cloud can hold is a
  // directory this node must not act on, not a fault of its own.
  if (anchors.Size() > DClid::GROUP_SIZE) return false;
  for (DClid anchor : anchors) {
    if (engine.NodeState(anchor) == CLSTATUS_SUCCESS) out->Append(anchor);
  }
  return !out->IsEmpty();
}
