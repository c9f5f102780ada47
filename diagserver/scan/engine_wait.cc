/*
 * Decides whether the engine is usable in three steps: retry opening its device, ask for the
 * quorum state until the engine is configured, then keep asking while it lacks quorum. The first
 * two steps measure from one start tick and so share one time-out; the third counts from its own
 * first tick. A stop during a pause comes back as CLSTATUS_VORTAN_NOT_RUNNING, so callers handle
 * it like an engine that is gone.
 */
#include "diagserver/scan/engine_wait.h"

#include <memory>
#include <vector>

#include "common/regkey.h"
#include "platform/control.h"
#include "platform/device.h"
#include "platform/sync_clock.h"
#include "platform/syscall.h"
#include "service/control_codes.h"
#include "service/status.h"
#include "wire/vortan_packet.h"

namespace {

constexpr uint32_t kRetryMs = 1000;
constexpr char kRunServicesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr char kLoaderKey[] = "Loader";  // under Components

// A time-out of 0 has elapsed at once, so a caller passing 0 gets a single attempt and no pause.
bool Elapsed(uint32_t since, uint32_t timeoutMs) { return platform::TickCount() - since >= timeoutMs; }

// Pauses a retry; false when the stop came instead.
bool Pause(platform::Event& stop) { return stop.Wait(kRetryMs) == platform::WaitStatus::kTimeout; }

// The open device; CLSTATUS_VORTAN_NOT_RUNNING when nothing serves it.
ClStatus OpenEngine(std::unique_ptr<platform::Device>* device) {
  const uint32_t error = platform::Device::Open(kVortanDevicePlain, device);
  // File-not-found is the one error OpenWhenUp retries; every other result, success included, ends
  // its loop.
  if (error == platform::kErrorFileNotFound) return CLSTATUS_VORTAN_NOT_RUNNING;
  return ClStatus::Win32(error);
}

ClStatus OpenWhenUp(uint32_t start, uint32_t startTimeoutMs, platform::Event& stop,
                    std::unique_ptr<platform::Device>* device) {
  for (;;) {
    const ClStatus opened = OpenEngine(device);
    if (opened != CLSTATUS_VORTAN_NOT_RUNNING) return opened;
    // The order matters: the pause comes last, so it is spent only while waiting still makes
    // sense. The uptime is read again each round, so the wait can also end because the system has
    // passed the expected start period.
    if (Elapsed(start, startTimeoutMs) || !EngineExpected(platform::TickCount()) || !Pause(stop)) {
      return CLSTATUS_VORTAN_NOT_RUNNING;
    }
  }
}

ClStatus QuorumState(platform::Device& device) {
  const uint32_t zero = 0;
  std::vector<std::byte> packet;
  const ClStatus built = BuildEnginePacket(J_QUORUM_STATE, std::as_bytes(std::span(&zero, 1)), false, {}, &packet);
  if (built != CLSTATUS_SUCCESS) return built;
  // The answer is the result code of the control call itself. A packet that cannot be built
  // returns its own status through the same path.
  return ClStatus::FromCode(device.Control(kVortanCtlRequest, packet));
}

bool NotConfigured(ClStatus status) {
  return status == CLSTATUS_NOT_CONFIGURED || status == CLSTATUS_INVALID_RUN_LEVEL;
}

// Asks until the engine is configured, the configuration manager is gone, or the start
// time-out passes.
ClStatus AskWhileNotConfigured(platform::Device& device, uint32_t start, uint32_t startTimeoutMs,
                               platform::Event& stop) {
  for (;;) {
    const ClStatus status = QuorumState(device);
    if (!NotConfigured(status)) return status;
    // Tested after asking, so the engine is asked at least once even when the open used up the
    // time. With a time-out of 30000, an open that took 20000 leaves about 10000 here.
    if (Elapsed(start, startTimeoutMs) || !platform::ControlEndpointExists(kConmanWindowClass) || !Pause(stop)) {
      return CLSTATUS_VORTAN_NOT_RUNNING;
    }
  }
}

ClStatus AskWhileLackingQuorum(platform::Device& device, ClStatus status, uint32_t quorumTimeoutMs,
                               platform::Event& stop) {
  if (quorumTimeoutMs == 0) return status;
  const uint32_t first = platform::TickCount();
  // Leaves on any status but lack of quorum, so an engine that stops being configured meanwhile
  // has that answer returned as it is.
  while (status == CLSTATUS_LACK_OF_QUORUM && !Elapsed(first, quorumTimeoutMs)) {
    if (!Pause(stop)) return CLSTATUS_VORTAN_NOT_RUNNING;
    status = QuorumState(device);
  }
  return status;
}

}  // namespace

bool EngineExpected(uint32_t uptimeMs) {
  // 299999 still counts as expected, 300000 does not; past that the registry is not read at all.
  if (uptimeMs >= kEngineExpectedUptimeMs) return false;
  CLRegKey runServices(kRunServicesKey, RK_ROOT_MACHINE, RK_READ);
  const char* loader = runServices.ReadString("Orvane", "");
  if (loader[0] == '\0') return false;
  CLRegKey settings(kLoaderKey, RK_ROOT_COMPONENTS, RK_READ);
  // A missing "Disabled" value reads as 0, which leaves the loader enabled.
  return settings.ReadDword("Disabled", 0) == 0;
}

ClStatus WaitForEngine(uint32_t startTimeoutMs, uint32_t quorumTimeoutMs, platform::Event& stop) {
  const uint32_t start = platform::TickCount();
  std::unique_ptr<platform::Device> device;
  const ClStatus opened = OpenWhenUp(start, startTimeoutMs, stop, &device);
  if (opened != CLSTATUS_SUCCESS) return opened;
  ClStatus status = AskWhileNotConfigured(*device, start, startTimeoutMs, stop);
  if (status == CLSTATUS_LACK_OF_QUORUM) status = AskWhileLackingQuorum(*device, status, quorumTimeoutMs, stop);
  return status;
}
