// Serves a process's classes to others: to local programs over a Unix socket in the machine
// root's run/ folder (mode 0660, so that the members of its group can connect, and peers checked
// by their credentials), and to other nodes over TCP on the node's own address only, every
// connection secured by the cloud key (SecureChannel):
// a peer that does not hold the key never gets past the handshake, whatever its address, and
// loopback is no exception. Connections from the network are bounded in number, in total and per
// peer address, and each has kHandshakeDeadline to finish its handshake. A failed accept (too
// many open files, say) is tried again after a growing pause. Each connection gets its own
// activation object; objects made for a connection are released when it ends. When a key is no
// longer held, the connections from other nodes end (their callers connect again). Refusals are
// logged through the given sink, at a bounded rate.
// Owned by the thread whose apartment it listens on.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/com/class_table.h"
#include "platform/com/hresult.h"

namespace com {

using LogSink = std::function<void(const std::string& line)>;

// Where the server listens for other nodes, and the keys they must hold.
struct RemoteAccess {
  sockaddr_in address{};  // the node's own address and the port
  std::string keyFolder;  // empty: the machine root's keys/ folder
  // A listening socket handed over (systemd's socket activation), served instead of one bound to
  // `address`; the server owns it once it listens. -1: none.
  int handedFd = -1;
};

inline constexpr size_t kMaxRemoteConnections = 128;
inline constexpr size_t kMaxConnectionsPerPeer = 16;

class ObjectServer {
 public:
  ObjectServer(const ClassTable& classes, LogSink log);
  ~ObjectServer();
  ObjectServer(const ObjectServer&) = delete;
  ObjectServer& operator=(const ObjectServer&) = delete;

  // Listens on run/`endpoint`, replacing a socket file left there (the caller is the one server
  // of that endpoint).
  HRESULT ListenLocal(const std::string& endpoint);
  // Local peers admitted as members of the machine root's group only (not root, not its owner)
  // are served from `classes`, which outlives the server; until this is called, from the
  // server's own table.
  void ServeGroupMembersFrom(const ClassTable& classes);
  // Fails with SEC_E_NO_CREDENTIALS when the key folder holds no usable key.
  HRESULT ListenRemote(RemoteAccess access);
  // Connections admitted and open now.
  size_t Connections() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The run/ socket of the server of an application id.
std::string LocalEndpointOf(const std::string& appId);

}  // namespace com
