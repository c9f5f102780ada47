// The State property of the server and the sinks connected to it. One per process, shared by
// every AST object of the server, so that a tray program that connected through its own AST object
// hears the change the server makes through the object it made for itself. A put stores the value
// and then tells each connected sink in the order of the connection slots (a new connection takes
// the first free slot), stopping at the first sink that fails; a sink that has gone away or does
// not answer within kSinkTimeout has failed too, and is dropped besides.
// Owned by the thread whose apartment serves the AST objects (the server's main thread).
#pragma once

#include <kj/async.h>
#include <kj/time.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "diagserver/harrowd.capnp.h"
#include "platform/com/hresult.h"

namespace harrowd {

inline constexpr kj::Duration kSinkTimeout = 5 * kj::SECONDS;
// Connections beyond this many find no room.
inline constexpr size_t kMaxSinks = 256;

class AstState {
 public:
  static AstState& Process();

  int32_t Get() const { return state_; }
  // Stores `state`, then notifies the sinks; resolves once they have been told.
  kj::Promise<void> Put(int32_t state);

  // A connection of `sink` (already known to answer IPropertyNotifySink); its cookie names it.
  com::HRESULT Advise(wire::PropertyNotifySink::Client sink, uint32_t* cookie);
  com::HRESULT Unadvise(uint32_t cookie);
  size_t Sinks() const;

 private:
  kj::Promise<void> NotifyFrom(size_t slot);
  void Drop(size_t slot);

  int32_t state_ = 0;
  std::vector<std::optional<wire::PropertyNotifySink::Client>> sinks_;
};

}  // namespace harrowd
