// How the diagnostics server meets the other nodes of its cloud: the local cloud's name and
// identifier (the configuration manager's start-up values), a node's address by its name in the
// cloud's directory, and whether an address is that of a current member. The directory is asked
// through the configuration manager's own protocol, so this works on every node, anchor or not.
// Safe for concurrent use: every call makes its own client.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/activation.h"

namespace harrowd {

// Empty when this node belongs to no cloud.
std::vector<uint8_t> LocalCloudId();

// The address recorded for the member named `name` (its port is not set).
bool ResolveMember(const std::string& name, sockaddr_storage* address);
// Whether `address` (its port ignored) is the recorded address of a current member.
bool IsMemberAddress(const sockaddr_storage& address);

// What this process tells other nodes' servers, and how it finds them.
com::RemoteIdentity CloudIdentity();

}  // namespace harrowd
