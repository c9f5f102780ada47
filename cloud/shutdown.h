// The Shutdown thread: started by the main loop when a stop is requested, it settles what the
// stop means for the cloud while every other thread still works, writes the command and the
// anchor request back for the main loop, and sets the done event.
// Owned by the main loop's thread; the thread reads and writes the command and the argument only
// through the pointers it was given, before it sets the done event.
#pragma once

#include <cstdint>

#include "platform/sync.h"
#include "service/uthreads.h"

class DShutdownThd final : public DOnDemandThdBase {
 public:
  // The three objects are the service's and outlive the thread.
  DShutdownThd(uint32_t* shutCmd, int32_t* shutArg, platform::Event* doneEvent);
  ~DShutdownThd() override;

  uint32_t Run() override;
  // The thread ends on its own; there is nothing to ask.
  void Stop() override {}

 private:
  uint32_t* m_shutCmd;
  int32_t* m_shutArg;
  platform::Event* m_doneEvent;
};
