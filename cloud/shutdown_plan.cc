/*
 * Turns the node's role, the sign of the anchor request and the directory counts into shutdown
 * decisions, without side effects.
 */
#include "cloud/shutdown_plan.h"

#include "service/control_codes.h"

DLeaveOutcome SettleLeave(bool isAnchor, const DCloudCount& count) {
  if (!isAnchor || count.anchors != 1) return DLeaveOutcome::kLeave;
  return count.nonAnchors == 0 ? DLeaveOutcome::kEndCloud : DLeaveOutcome::kLastAnchor;
}

bool GivesUpAnchorNow(uint32_t command, int32_t anchorRequest, bool isAnchor,
                      const DCloudCount& count, uint32_t ownVotes) {
  if (!isAnchor) return false;
  if (command == SHUT_LEAVE_CLOUD) return anchorRequest < 0;
  // A total of 2 with 1 of its own leaves exactly one vote for the other anchor.
  return command == SHUT_STOP && anchorRequest == 0 && count.anchors == 2 &&
         count.nonAnchors == 0 && count.anchorVotes == 2 && ownVotes == 1;
}

DDeferredRole DeferredRoleChange(int32_t anchorRequest, bool isAnchor, const DCloudCount& count) {
  if (anchorRequest > 0 && !isAnchor) return DDeferredRole::kBecomeAnchor;
  // From here on the node is an anchor asked to give the role up; a count of 0 anchors means
  // nothing was seen, so it keeps the role.
  if (anchorRequest >= 0 || !isAnchor) return DDeferredRole::kNone;
  if (count.anchors == 1) return DDeferredRole::kOnlyAnchor;
  return count.anchors >= 2 ? DDeferredRole::kGiveUpAnchor : DDeferredRole::kNone;
}
