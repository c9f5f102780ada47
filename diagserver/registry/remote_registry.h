// The remote registry class: how the other nodes of the cloud read and write this machine's
// registry (remote_registry.capnp). An object opens HKEY_LOCAL_MACHINE; every key it hands out is
// a capability holding one open key of platform::Registry::Local(), closed when it is released.
// The class is served, not registered: activation asks the server for it by application id. The
// objects served to other nodes keep to remote_registry_policy.h (the product's own tree, writes
// only where the machine allows them, bounded open keys and value sizes); those of the local
// socket's callers, whom the server has checked by their credentials, reach what the registry
// allows.
// Objects are owned by the apartment that serves them (the server's main thread).
#pragma once

#include "diagserver/origin.h"
#include "platform/com/class_table.h"

namespace harrowd {

// The class in a table, making objects for callers of `origin` that each keep the server running
// while they live.
void RegisterRemoteRegistryClass(com::ClassTable& classes, Origin origin = Origin::kLocal);

}  // namespace harrowd
