// The engine device as vortand serves it: the sockets run/Vortan.VXD and run/Vortan, the request
// frames of each connection handed to the engine and the completion frames back. Malformed input
// is answered with an error status (or ends that one connection); it never stops the engine.
// Owned by vortand's loop thread (thread-compatible: callers synchronise).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/device_frame.h"
#include "service/status_type.h"
#include "standins/vortan/engine.h"
#include "standins/vortan/local_listener.h"
#include "standins/vortan/poll_set.h"
#include "standins/vortan/stream_conn.h"

class DeviceServer {
 public:
  // Listens on both device names; false with *error telling why.
  bool Open(std::string* error);
  // `engine` is used by the handlers from now on and outlives the server.
  void SetEngine(VortanEngine* engine) { m_engine = engine; }

  void AddPolls(PollSet* polls);

  // Sends a completion frame to connection `conn`, if it is still there.
  void Complete(ConnId conn, uint32_t id, ClStatus status, std::span<const std::byte> buffer);

 private:
  struct Conn {
    explicit Conn(platform::UniqueFd fd) : stream(std::move(fd)) {}
    StreamConn stream;
    platform::DeviceFrameReader reader;
  };

  void AcceptFrom(LocalListener& listener);
  void OnReady(ConnId id, short revents);
  // False when the connection must go.
  bool ReadFrames(ConnId id, Conn& conn);
  void OnFrame(ConnId id, const platform::DeviceFrame& frame);
  void OnControl(ConnId id, uint32_t requestId, uint32_t code, std::span<const std::byte> body);
  void Drop(ConnId id);

  VortanEngine* m_engine = nullptr;
  LocalListener m_vxd;
  LocalListener m_plain;
  std::map<ConnId, std::unique_ptr<Conn>> m_conns;
  ConnId m_nextId = 1;
};
