// The engine's heartbeat datagram: which node of which cloud is alive, and the directory
// instance it holds. 24 bytes: the magic "VHB1", the format version 1, the cloud identifier
// (8 bytes, low 32 bits first), the clid and the instance, all little-endian.
// Safe for concurrent use: pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "node/clid.h"
#include "node/ids.h"

struct Heartbeat {
  DCloudId cloud;
  DClid clid;
  uint32_t instance = 0;
};

inline constexpr size_t kHeartbeatSize = 24;

std::array<uint8_t, kHeartbeatSize> EncodeHeartbeat(const Heartbeat& heartbeat);

// False for anything but a whole heartbeat of this format with a valid, non-null clid.
bool DecodeHeartbeat(std::span<const uint8_t> datagram, Heartbeat* heartbeat);
