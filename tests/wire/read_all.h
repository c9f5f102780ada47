// Reads every element of a validated message through every getter of DConmanMsg, from the first
// element and then continued until each search fails: what a receiver could ever do with a
// datagram. Used by the robustness tests and the fuzz target.
// Thread-compatible: callers synchronise.
#pragma once

#include <cstddef>

class DConmanMsg;

namespace testmsg {

// The number of successful reads, so that the work cannot be optimised away.
size_t ReadEverything(DConmanMsg* msg);

}  // namespace testmsg
