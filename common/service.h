// DService: the reusable host of a background program. It claims the program's control endpoint
// (the single-instance sign that other programs look for), runs the service body on a thread of
// its own, pumps control messages on the calling thread and delivers them to the body's Stop and
// UserControl, and records the service state.
// Safe for concurrent use as described: Stop and UserControl run on the pump thread, the body on
// its own; the state and the body's exit code are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/control.h"
#include "platform/sync.h"

// Service states, in the numbering the services have always used.
inline constexpr uint32_t SERVICE_STOPPED = 1;
inline constexpr uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr uint32_t SERVICE_RUNNING = 4;
// A reported state that changes nothing.
inline constexpr uint32_t kServiceNoChange = 0x7FFFFFFF;

// Control codes.
inline constexpr uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

class DService {
 public:
  // `className` names the control endpoint; null means the service name.
  explicit DService(const char* name, const char* className = nullptr);
  virtual ~DService();
  DService(const DService&) = delete;
  DService& operator=(const DService&) = delete;

  // Runs the service until its body returns. Returns a Win32 error: 1056 when another copy runs,
  // 1054 when the body thread cannot be made, 1066 when the body ended on a failure of its own
  // (ServiceExitCode says which), 1157 when the process cannot become a service process.
  uint32_t RunService();

  uint32_t State() const { return m_svcState.load(); }
  // The code the body recorded with SetServiceExitCode; 0 when it recorded none.
  uint32_t ServiceExitCode() const { return m_serviceExitCode.load(); }
  const char* Name() const { return m_name; }

 protected:
  // The service body; returns when the service has stopped.
  virtual void Run(int argc, char** argv) = 0;
  // Asks the body to stop: reason 0 for a stop control or a close request, 1 for a system
  // shutdown. True when the request was taken.
  virtual bool Stop(int reason) = 0;
  // A user control code 128..255; true when handled, with the state to report in *state.
  virtual bool UserControl(uint32_t code, uint32_t* state);
  // Every message of the control endpoint.
  virtual void WindowProc(const platform::ControlMessage& message);

  void SetStatus(uint32_t state);
  // Called by the body: it ends on a failure that the service numbers `code` (0: none), so that
  // whoever started the process can tell it from an orderly stop.
  void SetServiceExitCode(uint32_t code) { m_serviceExitCode.store(code); }
  void ControlHandler(uint32_t code);

 private:
  static bool RegisterServiceProcess();
  uint32_t RunWindowHost();
  uint32_t BodyThread();

  char m_name[64];
  char m_className[64];
  std::atomic<uint32_t> m_svcState{0x7FFFFFFE};
  std::atomic<uint32_t> m_serviceExitCode{0};
  std::unique_ptr<platform::ControlEndpoint> m_endpoint;  // the hidden window
  std::optional<platform::Event> m_bodyDoneEvent;
  uint32_t m_endSessionWait = platform::kInfinite;
};
