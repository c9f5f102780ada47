// A plain client of one engine device for tests: J requests sent as they are, with no phase
// rules and no reports, so that a test sees exactly what the engine answers, on any machine
// root and over as many connections as it opens.
// Thread-compatible: callers synchronise (the device underneath is safe for concurrent use).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "node/nodefacts.h"
#include "platform/device.h"
#include "wire/vortan_wire.h"

namespace testsupport {

class EngineClient {
 public:
  // Opens "\\.\Vortan.VXD" of the machine root `root`; Ok() tells whether it did.
  explicit EngineClient(const std::string& root);
  bool Ok() const { return m_device != nullptr; }

  uint32_t Register(uint32_t value);
  // One request packet; with an out area, `out` is sent and answered in place.
  uint32_t Request(uint32_t code, std::span<const std::byte> data, std::span<std::byte> out = {});
  uint32_t J0(const DNodeFacts& self);
  uint32_t J1();
  uint32_t Record(uint32_t code, const DNodeFacts& facts);  // JNodeDirAdd, Change, Remove
  uint32_t Word(uint32_t code, uint32_t value);             // requests with one 32-bit value
  uint32_t NodeState(DClid clid);
  uint32_t QuorumState() { return Word(J_QUORUM_STATE, 0); }
  // The next engine event; its status.
  uint32_t WaitEvent(EngineEventRecord* record);

  platform::Device& Device() { return *m_device; }

 private:
  std::unique_ptr<platform::Device> m_device;
};

}  // namespace testsupport
