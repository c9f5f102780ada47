// The leave-time completion: after every worker thread has stopped and the engine interface has
// been unloaded, a node that leaves asks the cloud to remove it, and a node that leaves or ends
// the cloud forgets it: its directory and every start-up value go from the registry.
// Owned by the service's main thread (it runs alone, after the worker threads have ended).
#pragma once

#include <cstdint>

// How long the leave request waits on the cloud. The defaults are the service's; tests shorten
// them.
struct DLeaveTiming {
  uint32_t answerTimeoutMs = 2000;  // per transmission
  uint32_t transmissions = 4;
  uint32_t busyPauseMs = 2000;      // before a busy anchor is asked again
};

// `shutCmd` is SHUT_LEAVE_CLOUD (the cloud is asked first) or SHUT_END_CLOUD (nobody is asked).
// True when the registry has been cleaned, after which the caller signals the setup tools. A
// refused leave keeps the registry, so that the node stays configured for the cloud, unless the
// cloud no longer lists the node. Every outcome has been reported.
bool CompleteLeave(uint32_t shutCmd, const DLeaveTiming& timing = {});
