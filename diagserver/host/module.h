// The host of the diagnostics server: registration (as a local server or as a service), the one
// running copy per machine root, the choice between service and local server, and the run of the
// server on its main thread: serving its classes, making its own AST object and initialising it,
// then serving until it is stopped (SIGTERM or SIGINT) or, as a local server, until its clients
// have released their last object. Other threads raise alerts through PostAlert (the State goes
// through main_thread.h).
// Owned by the main thread; PostAlert is safe from any thread.
#pragma once

#include <string>

#include "platform/com/hresult.h"

namespace harrowd {

// The exit code of a second copy.
inline constexpr int kAlreadyRunning = 167;

class HarrowdModule {
 public:
  explicit HarrowdModule(std::string modulePath);

  // Registration tokens: a local server (service = false) or a service; unregistration.
  com::HRESULT Register(bool service);
  com::HRESULT Unregister();
  // The process without a registration token; returns its exit code.
  int Start();

  // An alert for the user: told to every listening tray program, or, when no local one hears it,
  // written to the trace and the system log. Safe from any thread; dropped once the server stops
  // serving.
  static void PostAlert(const std::string& text);

 private:
  void Run();

  std::string modulePath_;
  bool serviceFlag_ = true;
  int exitCode_ = 0;
};

}  // namespace harrowd
