// The remote registry class: how the other nodes of the cloud read and write this machine's
// registry (remote_registry.capnp). An object opens HKEY_LOCAL_MACHINE; every key it hands out is
// a capability holding one open key of platform::Registry::Local(), closed when it is released.
// The class is served, not registered: activation asks the server for it by application id, and
// the server's own check of its callers (a member of the cloud that proved its identifier, or
// loopback) is the only one, for reads and writes alike.
// Objects are owned by the apartment that serves them (the server's main thread).
#pragma once

#include "platform/com/class_table.h"

namespace harrowd {

// The class in a table, making objects that each keep the server running while they live.
void RegisterRemoteRegistryClass(com::ClassTable& classes);

}  // namespace harrowd
