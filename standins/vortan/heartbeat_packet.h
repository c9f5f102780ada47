// The engine's heartbeat datagram: which node of which cloud is alive, and the directory
// instance it holds with the digest of that copy's contents. 36 bytes: the magic "VHB1", the
// format version 3, the cloud identifier (8 bytes, low 32 bits first), the clid, the instance,
// the flags and the digest (8 bytes), all little-endian. Flag bit 0, hello: the sender's engine
// has just started and asks every peer for its heartbeat at once, so that a new node learns who
// is up without waiting out a heartbeat period.
// Safe for concurrent use: pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "node/clid.h"
#include "node/dirdigest.h"
#include "node/ids.h"

struct Heartbeat {
  DCloudId cloud;
  DClid clid;
  uint32_t instance = 0;
  bool hello = false;
  DDirDigest digest = 0;
};

inline constexpr size_t kHeartbeatSize = 36;

std::array<uint8_t, kHeartbeatSize> EncodeHeartbeat(const Heartbeat& heartbeat);

// False for anything but a whole heartbeat of this format with a valid, non-null clid and no
// flag but those above.
bool DecodeHeartbeat(std::span<const uint8_t> datagram, Heartbeat* heartbeat);
