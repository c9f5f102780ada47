// The engine's own settings in the registry of its machine root, under the engine component key:
// where its heartbeat goes ("VortanParams"); the cloud whose heartbeats count is the configured
// one (node/configured_cloud.h).
// Safe for concurrent use: every read opens its own key.
#pragma once

#include <string>

#include "node/ids.h"
#include "node/netaddr.h"

// "HeartbeatGroup": a class D address in dotted form, default 231.1.1.2. "HeartbeatPort": default
// 7359. "HeartbeatInterface": the address of the interface the heartbeat leaves and is heard on;
// without it, the node's own address as cairnd takes it ("LocalAddress", else the host's first
// address), so that machines set up only as members of one cloud hear each other's heartbeats.
inline constexpr char kVortanParamsKey[] = "VortanParams";

struct HeartbeatConfig {
  DNetAddr group;      // with the port
  DNetAddr interface;  // port 0
};

// The configured heartbeat; false with *error naming the value when one is present but invalid
// (a group that is not class D, an interface address 0.0.0.0 or not an address, a port of 0 or
// above 65535): the engine then refuses to start rather than guess.
bool ReadHeartbeatConfig(HeartbeatConfig* config, std::string* error);
