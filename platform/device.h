// Device controls on a device served over the Unix stream socket run/Name ("\\.\Name"): each
// control is one request frame and one completion frame, so any number of controls of any number
// of threads are in flight on one connection, and one can be given up from another thread.
// Safe for concurrent use: Device, DeviceOperation::Cancel and DeviceCancel; a DeviceOperation is
// otherwise thread-compatible: callers synchronise.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/unique_fd.h"

namespace platform {

// Win32 errors of device controls.
inline constexpr uint32_t kErrorInvalidFunction = 1;    // the device knows no such control
inline constexpr uint32_t kErrorBrokenPipe = 109;       // the device went away
inline constexpr uint32_t kErrorOperationAborted = 995; // the control was given up

// The socket file name of "\\.\Name" ("Name"); empty for names of another form.
std::string DeviceSocketName(std::string_view deviceName);

class DeviceConnection;  // one socket and its requests in flight; opaque
struct DeviceOpState;    // one control in flight; opaque

// One control in flight: the counterpart of an overlapped record and its event.
class DeviceOperation {
 public:
  DeviceOperation() = default;
  // Gives the control up when it is still in flight, so its buffer is never written later.
  ~DeviceOperation();
  DeviceOperation(DeviceOperation&&) noexcept;
  DeviceOperation& operator=(DeviceOperation&&) noexcept;
  DeviceOperation(const DeviceOperation&) = delete;
  DeviceOperation& operator=(const DeviceOperation&) = delete;

  // Waits without limit for the completion: the device's status (0 success) and, in *bytes when
  // given, its byte count. kErrorOperationAborted after Cancel, kErrorBrokenPipe when the device
  // went away, kErrorOperationAborted when it was closed.
  // REQUIRES: started by Device::Start.
  [[nodiscard]] uint32_t Wait(uint32_t* bytes = nullptr);
  // True when the completion has arrived (or the control was given up).
  bool Done() const;
  // Gives the control up: the device's later answer is dropped and Wait returns
  // kErrorOperationAborted. No effect on a control that has completed. Any thread may call it.
  void Cancel();

 private:
  friend class Device;
  std::shared_ptr<DeviceConnection> m_connection;
  std::shared_ptr<DeviceOpState> m_state;
};

// A stop signal for a thread that blocks in device controls: Cancel gives up the control the
// thread waits in and every later one at once. Safe for concurrent use.
class DeviceCancel {
 public:
  void Cancel();
  bool Cancelled();
  // Blocks until Cancel: the wait of a thread that has no device to wait on.
  void WaitCancelled();

 private:
  friend class Device;
  // False when already cancelled; the operation is then not attached.
  bool Attach(DeviceOperation* operation);
  void Detach();

  std::mutex m_lock;
  std::condition_variable m_cancelled;
  // Guarded by m_lock:
  bool m_cancelledFlag = false;
  DeviceOperation* m_current = nullptr;  // borrowed while the thread waits in it
};

// One connection to a device.
class Device {
 public:
  // Connects to the device `deviceName` ("\\.\Name"). kErrorFileNotFound when no program serves
  // it, kErrorInvalidParameter for a name of another form, else the Win32 form of the failure.
  [[nodiscard]] static uint32_t Open(std::string_view deviceName, std::unique_ptr<Device>* out);
  // The same device of another machine root, whose run folder is `runFolder` (tools and tests
  // that talk to several machine roots).
  [[nodiscard]] static uint32_t OpenIn(const std::string& runFolder, std::string_view deviceName, std::unique_ptr<Device>* out);

  explicit Device(std::shared_ptr<DeviceConnection> connection);  // made by Open
  // Closes the connection: controls in flight complete with kErrorOperationAborted.
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Sends one control with `buffer` as input and output. The buffer is borrowed until the
  // control completes or is given up: the completion writes the device's answer into it. 0 when
  // sent (then wait on *operation); otherwise the send failed and nothing is in flight.
  // REQUIRES: buffer.size() <= kDeviceMaxBuffer.
  [[nodiscard]] uint32_t Start(uint32_t code, std::span<std::byte> buffer, DeviceOperation* operation);

  // Start and Wait in one. With `cancel`, its Cancel ends the wait with kErrorOperationAborted.
  [[nodiscard]] uint32_t Control(uint32_t code, std::span<std::byte> buffer, uint32_t* bytes = nullptr,
                   DeviceCancel* cancel = nullptr);

  // Ends the connection now, as the destructor does.
  void Shutdown();

 private:
  std::shared_ptr<DeviceConnection> m_connection;
  std::mutex m_readerLock;
  std::thread m_reader;  // guarded by m_readerLock; joined by Shutdown
};

// The process's one device connection. The reference count starts at -1 (closed): an open that
// brings it to 0 connects, later opens only count; a close that brings it below 0 disconnects
// and sets it back to -1. A failed connect leaves the count as it was.
// Returns 0 or the Win32 error of Device::Open.
[[nodiscard]] uint32_t OpenSharedDevice(std::string_view deviceName);
// 0, or kErrorInvalidHandle when the device is not open.
[[nodiscard]] uint32_t CloseSharedDevice();
// The open connection, null while closed. A holder may finish its controls after a close; they
// complete with kErrorOperationAborted.
std::shared_ptr<Device> SharedDevice();

}  // namespace platform
