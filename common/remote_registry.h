// How CLRegKey reaches another machine's registry: a hook that a program installs at its start,
// giving the root key (HKEY_LOCAL_MACHINE) of a machine by its name. Without one, no other
// machine can be reached.
// Safe for concurrent use; the hook itself runs on the thread that opens the key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/regkey_port.h"

// Gives HKLM of `machine` open with read and write access, or the error number of the failure.
using RemoteRegistryOpener = std::function<uint32_t(const std::string& machine, std::unique_ptr<RegKeyPort>* root)>;

// Replaces the hook; an empty one removes it.
void SetRemoteRegistry(RemoteRegistryOpener opener);

// HKLM of `machine` through the hook; kErrorBadNetPath when none is installed.
[[nodiscard]] uint32_t OpenRemoteRegistry(const std::string& machine, std::unique_ptr<RegKeyPort>* root);
