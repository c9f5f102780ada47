// The tray programs listening for the server's alerts. One list per process; an alert goes to
// every listener, and a listener that fails, has gone away or does not answer within
// kListenerTimeout is dropped. Local programs' listeners have slots of their own; other nodes'
// listeners are held apart, a few for each connection, so that no node can take a local slot,
// stop a local listener or pass for the local user who hears an alert. What becomes of an alert
// that no local listener heard is the caller's to decide.
// Owned by the thread whose apartment serves the console objects (the server's main thread).
#pragma once

#include <kj/async.h>
#include <kj/time.h>

#include <cstdint>
#include <map>
#include <string>

#include "diagserver/console.capnp.h"
#include "diagserver/origin.h"
#include "platform/com/hresult.h"
#include "platform/com/object_server.h"

namespace harrowd {

inline constexpr kj::Duration kListenerTimeout = 10 * kj::SECONDS;
inline constexpr size_t kMaxListeners = 256;
// Other nodes' listeners: in all, and over any one connection (few enough that the connections
// the object server admits from one address cannot take them all).
inline constexpr size_t kMaxRemoteListeners = 64;
inline constexpr size_t kMaxRemoteListenersPerConnection = 2;
static_assert(com::kMaxConnectionsPerPeer * kMaxRemoteListenersPerConnection < kMaxRemoteListeners,
              "one address could hold every other node's listeners");

class AlertListeners {
 public:
  static AlertListeners& Process();

  // A listener for a caller of `origin`; a cookie is unlistened only by a caller of the same
  // origin.
  com::HRESULT Listen(wire::AlertSink::Client sink, Origin origin, uint32_t* cookie);
  com::HRESULT Unlisten(uint32_t cookie, Origin origin);
  size_t Count() const { return listeners_.size(); }

  // Tells every listener; resolves to how many local listeners took the alert.
  kj::Promise<size_t> Broadcast(const std::string& text);

 private:
  struct Listener {
    wire::AlertSink::Client sink;
    Origin origin;
    const void* connection;  // other nodes' listeners only
  };

  bool HasRoom(Origin origin, const void* connection) const;

  uint32_t lastCookie_ = 0;
  std::map<uint32_t, Listener> listeners_;
};

}  // namespace harrowd
