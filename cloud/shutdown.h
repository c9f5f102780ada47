// The Shutdown thread: started by the main loop when a stop is requested, it settles what the
// stop means for the cloud while every other thread still works (a plain stop, a leave, or the
// end of the cloud, and the node's anchor role on the way out), tells the engine, writes the
// command and the anchor request back for the main loop, and sets the done event.
// Owned by the main loop's thread; the thread reads and writes the command and the argument only
// through the pointers it was given, before it sets the done event.
#pragma once

#include <cstdint>

#include "cloud/shutdown_plan.h"
#include "platform/sync.h"
#include "service/status_type.h"
#include "service/uthreads.h"

class DShutdownThd final : public DOnDemandThdBase {
 public:
  // The three objects are the service's and outlive the thread.
  DShutdownThd(uint32_t* shutCmd, int32_t* shutArg, platform::Event* doneEvent);
  ~DShutdownThd() override;

  ClStatus Run() override;
  // The thread ends on its own; there is nothing to ask.
  void Stop() override {}

 private:
  // Each step works on the order as it stands and may rewrite it.
  void SettleLeaveRequest(const DCloudCount& count);
  void GiveUpAnchorNow();
  void TellEngine();
  void MakeDeferredRoleChange(const DCloudCount& count);
  // CMMSG_SET_ANCHOR without votes for this node; its event either way. True on success.
  bool BecomeNonAnchor();

  uint32_t* m_shutCmd;
  int32_t* m_shutArg;
  platform::Event* m_doneEvent;
  // The order while the thread works on it; written back at the end.
  uint32_t m_command = 0;
  int32_t m_anchorRequest = 0;
};
