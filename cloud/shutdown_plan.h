// The decisions of the Shutdown thread, kept apart from the requests that carry them out: what a
// leave becomes given the cloud as this node's directory shows it, whether the node gives its
// anchor role up before the engine hears the stop, and which role change waits for its next start.
// Thread-compatible: callers synchronise (plain values and pure functions, nothing shared).
#pragma once

#include <cstdint>

// The cloud as an anchor's registry directory shows it. A non-anchor keeps no directory and
// counts 0 of each; so does an anchor whose directory shows no anchor at all, whose leave then
// asks the cloud and whose stop keeps its role (at once and at the next start).
struct DCloudCount {
  uint32_t anchors = 0;
  uint32_t nonAnchors = 0;
  uint32_t anchorVotes = 0;  // the sum of the anchors' vote counts
};

// What a leave of this node becomes once the quorum has been found held.
enum class DLeaveOutcome {
  kLeave,       // ask the cloud to remove the node
  kEndCloud,    // the only node of the cloud: forget the cloud without asking anybody
  kLastAnchor,  // the only anchor while non-anchors remain: refused, a plain stop
};
DLeaveOutcome SettleLeave(bool isAnchor, const DCloudCount& count);

// True when the node gives its anchor role up before the engine hears the stop: a plain stop of
// one of exactly two one-vote anchors with nobody else (the other would be left without a
// quorum), and the leave of an anchor. `anchorRequest` is the stop's +1, -1 or 0.
bool GivesUpAnchorNow(uint32_t command, int32_t anchorRequest, bool isAnchor,
                      const DCloudCount& count, uint32_t ownVotes);

// The role change a stop asks for at the node's next start.
enum class DDeferredRole {
  kNone,           // no change asked, or the node has the role asked for already
  kBecomeAnchor,   // a non-anchor asked for the role: "StartupMode" 0x100
  kOnlyAnchor,     // the only anchor asked to give the role up: refused
  kGiveUpAnchor,   // one of several anchors gives the role up now: "StartupMode" 0
};
DDeferredRole DeferredRoleChange(int32_t anchorRequest, bool isAnchor, const DCloudCount& count);
