/*
 * Runs one service object per process on two threads: the caller of RunService pumps control
 * messages while BodyThread runs the derived class's Run. Messages pass from WindowProc to
 * ControlHandler, which calls Stop or UserControl and records the state they lead to. When Run
 * returns, the body thread posts a quit that ends the pump, and RunWindowHost joins it before
 * releasing the event and endpoint that both threads use.
 */
#include "common/service.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/assert.h"
#include "platform/sync_thread.h"
#include "platform/syscall.h"

namespace {

constexpr uint32_t kErrorServiceNoThread = 1054;
constexpr uint32_t kErrorDllNotFound = 1157;

std::atomic<DService*> s_theOne{nullptr};

// A null `from` gives an empty string; a 70-character name keeps its first 63 characters and a
// terminator.
void CopyCut(char (&to)[64], const char* from) {
  const size_t length = from ? strnlen(from, sizeof to - 1) : 0;
  std::memcpy(to, from ? from : "", length);
  to[length] = '\0';
}

}  // namespace

DService::DService(const char* name, const char* className) {
  DService* expected = nullptr;
  const bool claimed = s_theOne.compare_exchange_strong(expected, this);
  TREVEL_ASSERT_F(claimed, "s_theOne == NULL (held by %p)", static_cast<void*>(expected));
  CopyCut(m_name, name);
  CopyCut(m_className, className ? className : m_name);
}

// The slot is cleared only if this object holds it, so destroying an object that failed to claim
// it leaves the holder in place.
DService::~DService() {
  DService* self = this;
  s_theOne.compare_exchange_strong(self, nullptr);
}

bool DService::UserControl(uint32_t, uint32_t*) { return false; }

void DService::SetStatus(uint32_t state) {
  if (state != kServiceNoChange) m_svcState.store(state);
}

// A background process outlives the session that started it: its own session, and a logoff
// (SIGHUP) is ignored by the control endpoint.
bool DService::RegisterServiceProcess() { return setsid() >= 0 || errno == EPERM; }

uint32_t DService::RunService() {
  TREVEL_ASSERT(s_theOne.load() == this);
  // A failed registration does not prevent the run; it is reported only if the host and the body
  // both end without an error.
  const bool registered = RegisterServiceProcess();
  const uint32_t result = RunWindowHost();
  if (result != platform::kErrorSuccess) return result;
  // The body's own failure is what ended the service; it matters more than the registration.
  if (ServiceExitCode() != 0) return platform::kErrorServiceSpecificError;
  return registered ? platform::kErrorSuccess : kErrorDllNotFound;
}

uint32_t DService::RunWindowHost() {
  m_svcState.store(SERVICE_STOPPED);
  // Manual reset keeps the event set once the body is done, so a later shutdown wait returns at
  // once.
  m_bodyDoneEvent = platform::Event::Create(platform::ResetMode::kManual);
  if (!m_bodyDoneEvent) return platform::LastWin32Error();
  uint32_t error = platform::kErrorSuccess;
  m_endpoint = platform::ControlEndpoint::Open(m_className, &error);
  if (!m_endpoint) return error;
  platform::ThreadHandle body =
      platform::ThreadHandle::Create({.name = "body"}, [this] { return BodyThread(); });
  if (!body) {
    m_endpoint.reset();
    return kErrorServiceNoThread;
  }
  for (;;) {
    const platform::ControlMessage message = m_endpoint->Next();
    if (message.kind == platform::ControlKind::kQuit || message.kind == platform::ControlKind::kFailed) break;
    WindowProc(message);
  }
  // BodyThread still uses the event and the endpoint after Run returns, so neither may be
  // destroyed before this join.
  body.Wait(platform::kInfinite);
  m_endpoint.reset();
  m_bodyDoneEvent.reset();
  return platform::kErrorSuccess;
}

uint32_t DService::BodyThread() {
  TREVEL_ASSERT(s_theOne.load() != nullptr);
  SetStatus(SERVICE_RUNNING);
  Run(0, nullptr);
  SetStatus(SERVICE_STOPPED);
  // Set before the quit is posted: the pump may be blocked in WindowProc on this event, unable to
  // read messages.
  m_bodyDoneEvent->Set();
  m_endpoint->PostQuit();
  return 0;
}

// A close request stops a running service; a system shutdown also waits for the body (for
// m_endSessionWait) so that it can finish before the machine goes down.
void DService::WindowProc(const platform::ControlMessage& message) {
  if (message.kind == platform::ControlKind::kClose) {
    // Once the state is SERVICE_STOP_PENDING, further close requests no longer reach Stop.
    if (State() == SERVICE_RUNNING) ControlHandler(SERVICE_CONTROL_STOP);
    return;
  }
  if (message.kind != platform::ControlKind::kCode) return;
  if (message.code == SERVICE_CONTROL_SHUTDOWN) {
    if (State() != SERVICE_RUNNING) return;
    ControlHandler(SERVICE_CONTROL_SHUTDOWN);
    // A refused Stop leaves the state running, and then there is no wait.
    if (State() != SERVICE_RUNNING) m_bodyDoneEvent->Wait(m_endSessionWait);
    return;
  }
  ControlHandler(message.code);
}

void DService::ControlHandler(uint32_t code) {
  // Codes outside both branches, such as SERVICE_CONTROL_INTERROGATE (4), leave the state as it
  // is.
  uint32_t state = kServiceNoChange;
  if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
    if (Stop(code == SERVICE_CONTROL_SHUTDOWN ? 1 : 0)) state = SERVICE_STOP_PENDING;
  } else if (code >= 128 && code <= 255) {
    uint32_t reported = kServiceNoChange;
    if (UserControl(code, &reported)) state = reported;
  }
  SetStatus(state);
}
