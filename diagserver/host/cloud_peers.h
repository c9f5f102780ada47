// How the diagnostics server meets the other nodes of its cloud: the local cloud's identifier
// (the configuration manager's start-up value; no secret: only the cloud key admits a peer), the
// node's own address to listen on, and a node's address by its name in the cloud's directory.
// The directory is asked through the configuration manager's own protocol, so this works on
// every node, anchor or not.
// Safe for concurrent use: every call makes its own client.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/activation.h"

namespace harrowd {

// Empty when this node belongs to no cloud.
std::vector<uint8_t> LocalCloudId();

// The node's own address, as it takes part in its cloud: the configured "LocalAddress", else
// the host's first address (its port is not set).
bool LocalListenAddress(sockaddr_in* address);

// The address recorded for the member named `name` (its port is not set).
bool ResolveMember(const std::string& name, sockaddr_storage* address);

// What this process tells other nodes' servers, and how it finds them.
com::RemoteIdentity CloudIdentity();

}  // namespace harrowd
