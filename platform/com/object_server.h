// Serves a process's classes to others: to local programs over a Unix socket in the machine
// root's run/ folder (mode 0600, and peers checked by their credentials), and to other nodes over
// TCP (peers checked by the server's own rule, and each connection proving its cloud by the cloud
// identifier in its first call). Each connection gets its own activation object; objects made
// for a connection are released when it ends. Refusals are logged through the given sink.
// Owned by the thread whose apartment it listens on.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/class_table.h"
#include "platform/com/hresult.h"

namespace com {

using LogSink = std::function<void(const std::string& line)>;

// Who may reach the server from the network.
struct RemoteAccess {
  uint16_t port = 0;
  std::vector<uint8_t> cloudId;  // what a connection's first call must carry
  // Whether a connection from this address may go on to prove its cloud (loopback always may).
  std::function<bool(const sockaddr_storage& peer)> isMember;
};

class ObjectServer {
 public:
  ObjectServer(const ClassTable& classes, LogSink log);
  ~ObjectServer();
  ObjectServer(const ObjectServer&) = delete;
  ObjectServer& operator=(const ObjectServer&) = delete;

  // Listens on run/`endpoint`, replacing a socket file left there (the caller is the one server
  // of that endpoint).
  HRESULT ListenLocal(const std::string& endpoint);
  HRESULT ListenRemote(RemoteAccess access);
  // Connections open now.
  size_t Connections() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The run/ socket of the server of an application id.
std::string LocalEndpointOf(const std::string& appId);

}  // namespace com
