#include "diagserver/objects/alert_listeners.h"

#include <memory>
#include <vector>

#include "platform/com/apartment.h"

namespace harrowd {

AlertListeners& AlertListeners::Process() {
  static AlertListeners listeners;
  return listeners;
}

bool AlertListeners::HasRoom(Origin origin, const void* connection) const {
  size_t ofOrigin = 0;
  size_t ofConnection = 0;
  for (const auto& [cookie, listener] : listeners_) {
    ofOrigin += listener.origin == origin;
    ofConnection += listener.origin == origin && listener.connection == connection;
  }
  if (origin == Origin::kLocal) return ofOrigin < kMaxListeners;
  return ofOrigin < kMaxRemoteListeners && ofConnection < kMaxRemoteListenersPerConnection;
}

com::HRESULT AlertListeners::Listen(wire::AlertSink::Client sink, Origin origin, uint32_t* cookie) {
  const void* connection = origin == Origin::kRemote ? ConnectionOf(sink) : nullptr;
  if (!HasRoom(origin, connection)) return com::CONNECT_E_ADVISELIMIT;
  do {  // past the last cookie, the count starts again, skipping those in use
    *cookie = ++lastCookie_;
  } while (*cookie == 0 || listeners_.count(*cookie) != 0);
  listeners_.emplace(*cookie, Listener{kj::mv(sink), origin, connection});
  return com::S_OK;
}

com::HRESULT AlertListeners::Unlisten(uint32_t cookie, Origin origin) {
  const auto found = listeners_.find(cookie);
  if (found == listeners_.end() || found->second.origin != origin) return com::CONNECT_E_NOCONNECTION;
  listeners_.erase(found);
  return com::S_OK;
}

// Every listener is told at once; each answer, or its failure, is counted as it comes.
kj::Promise<size_t> AlertListeners::Broadcast(const std::string& text) {
  com::Apartment& apartment = com::Apartment::Current();
  auto heard = std::make_shared<size_t>(0);
  kj::Vector<kj::Promise<void>> told;
  for (auto& [cookie, listener] : listeners_) {
    auto request = listener.sink.alertRequest();
    request.setText(text);
    told.add(apartment.CallLater(request.send(), kListenerTimeout)
                 .then([this, heard, cookie = cookie, local = listener.origin == Origin::kLocal](com::HRESULT hr) {
                   if (com::Failed(hr)) {
                     listeners_.erase(cookie);
                   } else if (local) {
                     ++*heard;
                   }
                 }));
  }
  return kj::joinPromises(told.releaseAsArray()).then([heard] { return *heard; });
}

}  // namespace harrowd
