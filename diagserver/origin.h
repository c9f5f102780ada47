// Whom a served object answers: this machine's programs, or another node (the server serves other
// nodes from a class table of its own). What another node may hold of the server's shared lists
// (the State property's sinks, the alert listeners) is kept apart from what local programs hold,
// and bounded for each connection it comes over.
// Safe for concurrent use (pure functions).
#pragma once

#include <capnp/capability.h>

namespace harrowd {

enum class Origin { kLocal, kRemote };

// The connection that `capability` came over; capabilities of this process's own objects share
// one answer.
const void* ConnectionOf(capnp::Capability::Client capability);

}  // namespace harrowd
