#include "cairnd/lose_anchority.h"

#include "client/cmclient.h"
#include "node/globals.h"
#include "platform/sync_clock.h"
#include "service/status.h"

namespace {

// The directory's notice reaches the other nodes before this node acts as a non-anchor.
constexpr uint32_t kSettleMs = 3000;

// The status of the walk: a count of part of the directory could take this node for one of
// several anchors when it is the last.
ClStatus CountAnchors(DDirectoryView& directory, int* anchors) {
  *anchors = 0;
  return directory.ForEachEntry([anchors](const DNodeFacts& entry) {
    if (entry.IsAnchor()) ++*anchors;
    return true;
  });
}

}  // namespace

ClStatus LoseAnchority(DDirectoryView& directory,
                       const std::function<ClStatus()>& dropAnchorDuties) {
  if (!g_localFacts.IsAnchor()) return CLSTATUS_SUCCESS;
  int anchors = 0;
  if (const ClStatus status = CountAnchors(directory, &anchors); !status.IsSuccess()) return status;
  if (anchors == 1) return CLSTATUS_LASTANCHOR;
  if (anchors == 0) return CLSTATUS_REJECTED;
  if (const ClStatus status = dropAnchorDuties(); !status.IsSuccess()) return status;
  const DNodeIdentity self = NodeIdentity();
  DConmanClient client(self.facts.Clid(), self.cloudId);
  DNodeFacts facts = self.facts;
  DNetAddr anchor;
  const ClStatus status = client.SetAnchor(self.cloudName.Text(), -1, &facts, &anchor);
  if (status.IsSuccess()) {
    platform::SleepMs(kSettleMs);
    UpdateNodeIdentity([&facts](DNodeIdentity* published) { published->facts = facts; });
  }
  return status;
}
