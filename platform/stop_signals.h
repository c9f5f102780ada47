// The signals that ask a program to stop, SIGTERM and SIGINT, taken from their default action
// and read from a descriptor by the program's loop instead; SIGHUP (a logoff) is ignored.
// Call on the main thread before other threads start, so that they inherit the blocked mask.
// Thread-compatible: callers synchronise.
#pragma once

#include "platform/unique_fd.h"

namespace platform {

// The descriptor the stop signals are read from (non-blocking); invalid when it cannot be made,
// with the cause as the thread's LastSysFailure().
UniqueFd OpenStopSignals();

}  // namespace platform
