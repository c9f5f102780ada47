// Vortand: the stand-in engine of one machine root. One thread runs one loop over the device
// sockets, the administration socket, the heartbeat socket, the heartbeat timer and the stop
// signals, and the engine (standins/vortan/engine.h) answers everything that arrives.
// Owned by the process's main thread.
#pragma once

#include <string>

#include "platform/unique_fd.h"
#include "standins/vortan/admin_server.h"
#include "standins/vortan/device_server.h"
#include "standins/vortan/engine.h"
#include "standins/vortan/heartbeat_socket.h"

class Vortand final : public EngineOutput {
 public:
  Vortand();
  Vortand(const Vortand&) = delete;
  Vortand& operator=(const Vortand&) = delete;

  // Reads the configuration and opens every socket; false with *error telling why.
  // REQUIRES: SIGTERM and SIGINT blocked in every thread.
  bool Open(std::string* error);
  // Serves until SIGTERM or SIGINT; the exit code.
  int Run();

  void CompleteWait(ConnId conn, uint32_t requestId, const EngineEventRecord& record) override;
  void SendHeartbeat(const Heartbeat& heartbeat) override;
  void Report(uint32_t eventId, const std::string& first, const std::string& second) override;

 private:
  bool OpenTimer(std::string* error);
  bool OpenSignals(std::string* error);
  void OnTimer();

  VortanEngine m_engine;
  DeviceServer m_device;
  AdminServer m_admin;
  HeartbeatSocket m_heartbeat;
  platform::UniqueFd m_timer;
  platform::UniqueFd m_signals;
  bool m_stop = false;
};
