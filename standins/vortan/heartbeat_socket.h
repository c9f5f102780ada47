// The engine's heartbeat socket: member of the configured group on the configured interface,
// multicasting with a time-to-live of 1 from that interface only, so that a heartbeat never
// leaves the link it was configured for.
// Owned by vortand's loop thread (thread-compatible: callers synchronise).
#pragma once

#include <functional>
#include <string>

#include "platform/unique_fd.h"
#include "standins/vortan/heartbeat_packet.h"
#include "standins/vortan/vortan_params.h"

class HeartbeatSocket {
 public:
  // False with *error telling why.
  bool Open(const HeartbeatConfig& config, std::string* error);

  int Fd() const { return m_fd.Get(); }
  // Best effort: a heartbeat that cannot be sent is simply missed by the peers.
  void Send(const Heartbeat& heartbeat);
  // Every heartbeat waiting on the socket; other datagrams are dropped.
  void Receive(const std::function<void(const Heartbeat&)>& heard);

 private:
  platform::UniqueFd m_fd;
  DNetAddr m_group;
};
