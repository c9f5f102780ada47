// The State property of the server and the sinks connected to it. One per process, shared by
// every AST object of the server, so that a tray program that connected through its own AST object
// hears the change the server makes through the object it made for itself. A put stores the value
// and then tells every connected sink at once, each on its own: a sink that fails stops nobody
// else, and one that has gone away or does not answer within kSinkTimeout is dropped without
// keeping the others waiting. Local programs' sinks take the slots of the local list (a new
// connection takes the first free slot); other nodes' sinks go to a list of their own, a few for
// each connection, so that no node can fill the local list or unadvise a local sink.
// Owned by the thread whose apartment serves the AST objects (the server's main thread).
#pragma once

#include <kj/async.h>
#include <kj/time.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "diagserver/harrowd.capnp.h"
#include "diagserver/origin.h"
#include "platform/com/hresult.h"
#include "platform/com/object_server.h"

namespace harrowd {

inline constexpr kj::Duration kSinkTimeout = 5 * kj::SECONDS;
// Local connections beyond this many find no room.
inline constexpr size_t kMaxSinks = 256;
// Other nodes' connections: in all, and over any one connection (few enough that the connections
// the object server admits from one address cannot take them all).
inline constexpr size_t kMaxRemoteSinks = 64;
inline constexpr size_t kMaxRemoteSinksPerConnection = 2;
static_assert(com::kMaxConnectionsPerPeer * kMaxRemoteSinksPerConnection < kMaxRemoteSinks,
              "one address could hold every other node's sinks");
// Cookies of other nodes' sinks count from here, apart from the local slots' 1 to kMaxSinks.
inline constexpr uint32_t kFirstRemoteCookie = 0x10000;

class AstState {
 public:
  static AstState& Process();

  int32_t Get() const { return state_; }
  // Stores `state`, then notifies the sinks; resolves once each has answered, failed or timed out.
  kj::Promise<void> Put(int32_t state);

  // A connection of `sink` (already known to answer IPropertyNotifySink) made by a caller of
  // `origin`; its cookie names it. A cookie is unadvised only by a caller of the same origin.
  com::HRESULT Advise(wire::PropertyNotifySink::Client sink, Origin origin, uint32_t* cookie);
  com::HRESULT Unadvise(uint32_t cookie, Origin origin);

 private:
  struct Entry {
    wire::PropertyNotifySink::Client sink;
    uint64_t serial;         // tells a slot's sink from the one that had it before
    const void* connection;  // other nodes' sinks only
  };

  com::HRESULT AdviseLocal(wire::PropertyNotifySink::Client sink, uint32_t* cookie);
  com::HRESULT AdviseRemote(wire::PropertyNotifySink::Client sink, uint32_t* cookie);
  kj::Promise<void> Notify(uint32_t cookie, Entry& entry);
  void Drop(uint32_t cookie, uint64_t serial);

  int32_t state_ = 0;
  uint64_t lastSerial_ = 0;
  std::vector<std::optional<Entry>> local_;  // slot i has cookie i + 1
  std::map<uint32_t, Entry> remote_;
  uint32_t nextRemoteCookie_ = kFirstRemoteCookie;
};

}  // namespace harrowd
