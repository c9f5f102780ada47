// The tray programs listening for the server's alerts. One list per process; an alert goes to
// every listener, and a listener that fails, has gone away or does not answer within
// kListenerTimeout is dropped. What becomes of an alert nobody heard is the caller's to decide.
// Owned by the thread whose apartment serves the console objects (the server's main thread).
#pragma once

#include <kj/async.h>
#include <kj/time.h>

#include <cstdint>
#include <map>
#include <string>

#include "diagserver/console.capnp.h"
#include "platform/com/hresult.h"

namespace harrowd {

inline constexpr kj::Duration kListenerTimeout = 10 * kj::SECONDS;
inline constexpr size_t kMaxListeners = 256;

class AlertListeners {
 public:
  static AlertListeners& Process();

  com::HRESULT Listen(wire::AlertSink::Client sink, uint32_t* cookie);
  com::HRESULT Unlisten(uint32_t cookie);
  size_t Count() const { return sinks_.size(); }

  // Tells every listener; resolves to how many took the alert.
  kj::Promise<size_t> Broadcast(const std::string& text);

 private:
  uint32_t lastCookie_ = 0;
  std::map<uint32_t, wire::AlertSink::Client> sinks_;
};

}  // namespace harrowd
