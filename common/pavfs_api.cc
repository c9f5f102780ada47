/*
 * Each call builds a request block, sends it through one device connection shared by the process,
 * and reads the result from the same block. The lock covers fetching, opening and dropping that
 * connection but not the control itself, so a slow request does not hold up other threads.
 */
#include "common/pavfs_api.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/device.h"

namespace {

std::mutex s_deviceLock;
std::shared_ptr<platform::Device> s_device;  // guarded by s_deviceLock

std::shared_ptr<platform::Device> PavfsDevice() {
  std::lock_guard lock(s_deviceLock);
  if (!s_device) {
    std::unique_ptr<platform::Device> opened;
    if (platform::Device::Open(kPavfsDevice, &opened) == 0) s_device = std::move(opened);
  }
  return s_device;
}

void DropDevice(const std::shared_ptr<platform::Device>& broken) {
  std::lock_guard lock(s_deviceLock);
  // Another thread may already have dropped the failed device and opened a new one; the comparison
  // keeps that newer connection.
  if (s_device == broken) s_device.reset();
}

// Sends the block and returns the status the driver wrote into it.
uint32_t PavfsApiRequest(std::vector<std::byte>& buffer) {
  // This copy keeps the device alive through the control even if another thread drops the shared
  // one.
  const std::shared_ptr<platform::Device> device = PavfsDevice();
  if (!device) return kPavfsUnreachable;
  if (device->Control(IOCTL_PAVFS_API, buffer) != 0) {
    DropDevice(device);
    return kPavfsUnreachable;
  }
  return AnsweredStatus(buffer);
}

}  // namespace

uint32_t PavfsApiQueryDrive(char letter, std::string* fileSet, std::string* root) {
  std::vector<std::byte> buffer = BuildQueryDrive(letter);
  const uint32_t status = PavfsApiRequest(buffer);
  if (status != 0) return status;
  return ReadQueryDriveAnswer(buffer, fileSet, root) ? 0 : kPavfsBadRequest;
}

uint32_t PavfsApiBypassFileSecurityW(const std::string& path, bool bypass) {
  std::vector<std::byte> buffer;
  if (!BuildBypassFileSecurity(path, bypass, &buffer)) return kPavfsBadRequest;
  return PavfsApiRequest(buffer);
}
