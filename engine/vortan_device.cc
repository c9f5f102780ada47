/*
 * Carries engine calls over the process's shared device. Each call fills one byte buffer and
 * Control hands it to the device; the answer comes back in the same buffer, from which a
 * successful request or wait copies its result out. The device must be open first: without one,
 * Control returns the invalid-handle error.
 */
#include "engine/vortan_device.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/syscall.h"
#include "service/status.h"
#include "wire/vortan_packet.h"

namespace {

// The engine's answer, or the Win32 error of the device control.
ClStatus Control(uint32_t code, std::span<std::byte> buffer, platform::DeviceCancel* cancel) {
  // This reference keeps the device object alive until the control returns, even if another thread
  // closes the shared connection meanwhile.
  const std::shared_ptr<platform::Device> device = platform::SharedDevice();
  if (!device) return ClStatus::Win32(platform::kErrorInvalidHandle);
  return ClStatus::FromCode(device->Control(code, buffer, nullptr, cancel));
}

ClStatus OpenFailure(bool vxdName, uint32_t error) {
  if (error == platform::kErrorFileNotFound) {
    return vxdName ? CLSTATUS_VORTAN_NOT_FOUND : CLSTATUS_VORTAN_NOT_RUNNING;
  }
  return vxdName ? CLSTATUS_VORTAN_WONT_START : ClStatus::Win32(error);
}

ClStatus SendPacket(std::vector<std::byte>& packet, std::span<std::byte> outBuffer) {
  const ClStatus status = Control(kVortanCtlRequest, packet, nullptr);
  if (status != CLSTATUS_SUCCESS) return status;
  const std::span<const std::byte> returned = ReturnedOutArea(packet);
  // The test matters for a request without an out area: outBuffer.data() may then be null, which
  // memcpy must not be given even for zero bytes.
  if (!returned.empty()) std::memcpy(outBuffer.data(), returned.data(), returned.size());
  return CLSTATUS_SUCCESS;
}

}  // namespace

ClStatus OpenVortanDevice(bool vxdName) {
  const uint32_t error = platform::OpenSharedDevice(vxdName ? kVortanDeviceVxd : kVortanDevicePlain);
  return error == 0 ? CLSTATUS_SUCCESS : OpenFailure(vxdName, error);
}

ClStatus CloseVortanDevice() { return ClStatus::Win32(platform::CloseSharedDevice()); }

ClStatus VortanEngineRequest(uint32_t code, std::span<const std::byte> data, bool hasOutArea,
                             std::span<std::byte> outBuffer) {
  try {
    std::vector<std::byte> packet;
    const ClStatus built = BuildEnginePacket(code, data, hasOutArea, outBuffer, &packet);
    if (built != CLSTATUS_SUCCESS) return built;
    return SendPacket(packet, outBuffer);
  } catch (const std::bad_alloc&) {
    return CLSTATUS_OUT_OF_MEMORY;
  }
}

ClStatus VortanWaitEvent(EngineEventRecord* record, platform::DeviceCancel* cancel) {
  std::byte buffer[sizeof(EngineEventRecord)] = {};
  const ClStatus status = Control(kVortanCtlWaitEvent, buffer, cancel);
  // The record is written on success alone, so a cancelled or failed wait leaves the caller's copy
  // as it was.
  if (status == CLSTATUS_SUCCESS) std::memcpy(record, buffer, sizeof buffer);
  return status;
}

ClStatus VortanRegisterCaller(uint32_t value) {
  std::byte buffer[sizeof value];
  std::memcpy(buffer, &value, sizeof value);
  return Control(kVortanCtlRegister, buffer, nullptr);
}
