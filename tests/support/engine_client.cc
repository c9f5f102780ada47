/*
 * Turns each test request into an engine packet, sends it over one device connection and returns
 * the engine's status as it came. Record, Word and NodeState only lay out the data; Request builds
 * and sends the packet. The device must have opened, since the calls use it unchecked, and
 * Register comes first for requests that need a registered caller.
 */
#include "tests/support/engine_client.h"

#include <array>
#include <cstring>

#include "wire/engine_node_record.h"
#include "wire/vortan_packet.h"

namespace testsupport {

EngineClient::EngineClient(const std::string& root) {
  if (platform::Device::OpenIn(root + "/run", kVortanDeviceVxd, &m_device) != 0) m_device.reset();
}

ClStatus EngineClient::Register(uint32_t value) {
  return ClStatus::FromCode(
      m_device->Control(kVortanCtlRegister, std::as_writable_bytes(std::span(&value, 1))));
}

ClStatus EngineClient::Request(uint32_t code, std::span<const std::byte> data, std::span<std::byte> out) {
  std::vector<std::byte> packet;
  const bool hasOut = !out.empty();
  std::array<uint32_t, 2> descriptor = {0, static_cast<uint32_t>(out.size())};
  // With an out area the descriptor, offset 0 and size, is sent in place of `data`, which is then
  // ignored.
  const std::span<const std::byte> sent = hasOut ? std::as_bytes(std::span(descriptor)) : data;
  const ClStatus built = BuildEnginePacket(code, sent, hasOut, out, &packet);
  if (!built.IsSuccess()) return built;
  const ClStatus status = ClStatus::FromCode(m_device->Control(kVortanCtlRequest, packet));
  const std::span<const std::byte> returned = ReturnedOutArea(packet);
  // `out` is left as it was when the request fails.
  if (status.IsSuccess() && !returned.empty()) {
    std::memcpy(out.data(), returned.data(), returned.size());
  }
  return status;
}

ClStatus EngineClient::J0(const DNodeFacts& self) { return Record(J_START, self); }

ClStatus EngineClient::J1() { return Word(J_RUN, 0); }

ClStatus EngineClient::Record(uint32_t code, const DNodeFacts& facts) {
  std::array<std::byte, kEngineNodeRecordSize> record;
  EncodeEngineNodeRecord(facts, record);
  return Request(code, record);
}

ClStatus EngineClient::Word(uint32_t code, uint32_t value) {
  return Request(code, std::as_bytes(std::span(&value, 1)));
}

ClStatus EngineClient::NodeState(DClid clid) {
  // The clid fills the first of five words; the others are sent as zero.
  const std::array<uint32_t, 5> data = {clid.Value(), 0, 0, 0, 0};
  return Request(J_NODE_STATE, std::as_bytes(std::span(data)));
}

ClStatus EngineClient::WaitEvent(EngineEventRecord* record) {
  return ClStatus::FromCode(
      m_device->Control(kVortanCtlWaitEvent, std::as_writable_bytes(std::span(record, 1))));
}

}  // namespace testsupport
