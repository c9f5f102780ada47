// Building and reading the engine request packet: the requesting side builds it from the data
// and the caller's out buffer and reads the out area back from the answered packet; the engine's
// side checks a received packet before it acts on it.
// Safe for concurrent use: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "service/status.h"
#include "wire/vortan_wire.h"

// The packet for request `code`. With `hasOutArea` the data must be an 8-byte out descriptor
// whose size word is at most outBuffer.size(); the out area is a copy of the first `size` bytes
// of outBuffer (none when outBuffer has no storage or the size is 0, and the size word in the
// packet is then 0). CLSTATUS_BAD_CLAPPLET_PARAM for any other data or a packet larger than one
// device control carries.
ClStatus BuildEnginePacket(uint32_t code, std::span<const std::byte> data, bool hasOutArea,
                           std::span<const std::byte> outBuffer, std::vector<std::byte>* packet);

// The bytes of the answered packet's out area that the engine returns: as many as the size word
// of the descriptor as the engine left it, never more than the out area that was sent. Empty for
// a packet without an out area.
// REQUIRES: `packet` was built by BuildEnginePacket (and answered in place).
std::span<const std::byte> ReturnedOutArea(std::span<const std::byte> packet);

// A received packet, seen in place.
struct EnginePacketView {
  EnginePacketHeader header{};
  std::span<std::byte> data;
  std::span<std::byte> outArea;  // empty without the flag
};

// Checks a received packet: CLSTATUS_STRUCTURE_MISMATCH for a short header or another version;
// CLSTATUS_BAD_CLAPPLET_PARAM when the lengths do not frame it exactly (data longer than the
// packet, an out-area flag other than 0 or 1, a flagged packet whose data is not an 8-byte
// descriptor or whose out area is not the descriptor's size).
ClStatus ParseEnginePacket(std::span<std::byte> packet, EnginePacketView* view);

// The engine's side: says how many bytes of the out area it returns.
// REQUIRES: view.outArea not empty and size <= view.outArea.size().
void SetReturnedOutSize(const EnginePacketView& view, uint32_t size);
