// The client of the remote registry: the hook through which CLRegKey (common/remote_registry.h)
// reaches another node's registry, through that node's diagnostics server. Every call waits for
// its answer in the calling thread's apartment, up to the time-out given at installation; a node
// that cannot be reached, refuses the connection, breaks it or does not answer in time gives
// kErrorBadNetPath, never a hang. The node is found, and proves this node's cloud, as the
// object layer's remote activation does (com::SetRemoteIdentity).
// REQUIRES: no key is opened or used inside a call that an object of the calling thread's
// apartment is answering (the wait would nest in that call).
// Safe for concurrent use (installation); a key belongs to the thread that opened it.
#pragma once

#include <kj/time.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/regkey_port.h"
#include "platform/com/apartment.h"

namespace harrowd {

// HKEY_LOCAL_MACHINE of `machine`'s registry, each call waiting up to `timeout`.
[[nodiscard]] uint32_t OpenRemoteMachineRoot(const std::string& machine, kj::Duration timeout,
                                             std::unique_ptr<RegKeyPort>* root);

// Makes OpenRemoteMachineRoot the hook of every CLRegKey of another machine.
void InstallRemoteRegistry(kj::Duration timeout = com::kCallTimeout);

}  // namespace harrowd
