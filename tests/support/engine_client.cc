#include "tests/support/engine_client.h"

#include <array>
#include <cstring>

#include "wire/engine_node_record.h"
#include "wire/vortan_packet.h"

namespace testsupport {

EngineClient::EngineClient(const std::string& root) {
  if (platform::Device::OpenIn(root + "/run", kVortanDeviceVxd, &m_device) != 0) m_device.reset();
}

uint32_t EngineClient::Register(uint32_t value) {
  return m_device->Control(kVortanCtlRegister, std::as_writable_bytes(std::span(&value, 1)));
}

uint32_t EngineClient::Request(uint32_t code, std::span<const std::byte> data, std::span<std::byte> out) {
  std::vector<std::byte> packet;
  const bool hasOut = !out.empty();
  std::array<uint32_t, 2> descriptor = {0, static_cast<uint32_t>(out.size())};
  const std::span<const std::byte> sent = hasOut ? std::as_bytes(std::span(descriptor)) : data;
  const uint32_t built = BuildEnginePacket(code, sent, hasOut, out, &packet);
  if (built != 0) return built;
  const uint32_t status = m_device->Control(kVortanCtlRequest, packet);
  const std::span<const std::byte> returned = ReturnedOutArea(packet);
  if (status == 0 && !returned.empty()) std::memcpy(out.data(), returned.data(), returned.size());
  return status;
}

uint32_t EngineClient::J0(const DNodeFacts& self) { return Record(J_START, self); }

uint32_t EngineClient::J1() { return Word(J_RUN, 0); }

uint32_t EngineClient::Record(uint32_t code, const DNodeFacts& facts) {
  std::array<std::byte, kEngineNodeRecordSize> record;
  EncodeEngineNodeRecord(facts, record);
  return Request(code, record);
}

uint32_t EngineClient::Word(uint32_t code, uint32_t value) {
  return Request(code, std::as_bytes(std::span(&value, 1)));
}

uint32_t EngineClient::NodeState(DClid clid) {
  const std::array<uint32_t, 5> data = {clid.Value(), 0, 0, 0, 0};
  return Request(J_NODE_STATE, std::as_bytes(std::span(data)));
}

uint32_t EngineClient::WaitEvent(EngineEventRecord* record) {
  return m_device->Control(kVortanCtlWaitEvent, std::as_writable_bytes(std::span(record, 1)));
}

}  // namespace testsupport
