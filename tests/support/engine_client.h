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
#include "service/status_type.h"
#include "wire/vortan_wire.h"

namespace testsupport {

class EngineClient {
 public:
  // Opens "\\.\Vortan.VXD" of the machine root `root`; Ok() tells whether it did.
  explicit EngineClient(const std::string& root);
  bool Ok() const { return m_device != nullptr; }

  ClStatus Register(uint32_t value);
  // One request packet; with an out area, `out` is sent and answered in place.
  ClStatus Request(uint32_t code, std::span<const std::byte> data, std::span<std::byte> out = {});
  ClStatus J0(const DNodeFacts& self);
  ClStatus J1();
  ClStatus Record(uint32_t code, const DNodeFacts& facts);  // JNodeDirAdd, Change, Remove
  ClStatus Word(uint32_t code, uint32_t value);             // requests with one 32-bit value
  ClStatus NodeState(DClid clid);
  ClStatus QuorumState() { return Word(J_QUORUM_STATE, 0); }
  // The next engine event; its status.
  ClStatus WaitEvent(EngineEventRecord* record);

  platform::Device& Device() { return *m_device; }

 private:
  std::unique_ptr<platform::Device> m_device;
};

}  // namespace testsupport
