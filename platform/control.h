// The control endpoint of a background program: a Unix datagram socket in the machine root's
// run/ folder, named after the program's window class. Its presence is the sign that the program
// runs; a lock file beside it makes the program single-instance; each datagram carries one
// control code (4 bytes, little-endian) and is taken only from root or the owner of the machine
// root. SIGTERM and SIGINT arrive as a close request; SIGHUP (a logoff) is ignored.
// The endpoint is owned by the message-pump thread; PostQuit is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

enum class ControlKind {
  kCode,    // a control code from another process
  kClose,   // SIGTERM or SIGINT: the program is asked to close
  kQuit,    // PostQuit was called: the pump ends
  kFailed,  // the wait failed; the cause is the thread's LastSysFailure()
};

struct ControlMessage {
  ControlKind kind;
  uint32_t code;  // with kCode
};

class ControlEndpoint {
 public:
  // Claims the endpoint `className`. Returns null with *error = 1056
  // (ERROR_SERVICE_ALREADY_RUNNING) when another process holds it, or another Win32 error. A
  // socket left behind by a killed process is replaced. Blocks SIGTERM and SIGINT in the calling
  // thread, so call it before other threads are made.
  static std::unique_ptr<ControlEndpoint> Open(const std::string& className, uint32_t* error);

  struct Token {};  // only Open makes endpoints
  explicit ControlEndpoint(Token) {}
  ~ControlEndpoint();
  ControlEndpoint(const ControlEndpoint&) = delete;
  ControlEndpoint& operator=(const ControlEndpoint&) = delete;

  // Waits for the next message. Datagrams from other users and malformed ones are dropped.
  ControlMessage Next();

  // Makes Next() return kQuit (once per call).
  void PostQuit();

 private:
  bool ReadCode(uint32_t* code);

  std::string m_path;
  UniqueFd m_lock;
  UniqueFd m_socket;
  UniqueFd m_signals;
  UniqueFd m_quit;
  uint32_t m_trustedUid = 0;
};

// Sends one control code to the program whose endpoint is `className`. Returns 0, 2 when it does
// not run, or another Win32 error.
[[nodiscard]] uint32_t PostControlCode(const std::string& className, uint32_t code);

// True when a program holds the endpoint `className`.
bool ControlEndpointExists(const std::string& className);

}  // namespace platform
