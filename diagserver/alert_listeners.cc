/*
 * Keeps the listeners' sinks by cookie and sends an alert to them in parallel. A listener that
 * fails or times out is erased when its result is handled, and the promise resolves to the count
 * of successes once every call has settled. With no listeners the count is 0.
 */
#include "diagserver/alert_listeners.h"

#include <memory>
#include <vector>

#include "platform/com/apartment.h"

namespace harrowd {

AlertListeners& AlertListeners::Process() {
  static AlertListeners listeners;
  return listeners;
}

com::HRESULT AlertListeners::Listen(wire::AlertSink::Client sink, uint32_t* cookie) {
  if (sinks_.size() >= kMaxListeners) return com::CONNECT_E_ADVISELIMIT;
  *cookie = ++lastCookie_;
  sinks_.emplace(*cookie, kj::mv(sink));
  return com::S_OK;
}

com::HRESULT AlertListeners::Unlisten(uint32_t cookie) {
  return sinks_.erase(cookie) == 1 ? com::S_OK : com::CONNECT_E_NOCONNECTION;
}

// Every listener is told at once; each answer, or its failure, is counted as it comes.
kj::Promise<size_t> AlertListeners::Broadcast(const std::string& text) {
  com::Apartment& apartment = com::Apartment::Current();
  auto heard = std::make_shared<size_t>(0);
  kj::Vector<kj::Promise<void>> told;
  for (auto& [cookie, sink] : sinks_) {
    auto request = sink.alertRequest();
    request.setText(text);
    // The callback runs later from the event loop, so erasing there cannot disturb this iteration;
    // it captures the cookie because Unlisten may have removed the entry meanwhile.
    told.add(apartment.CallLater(request.send(), kListenerTimeout).then([this, heard, cookie = cookie](com::HRESULT hr) {
      if (com::Succeeded(hr)) {
        ++*heard;
      } else {
        sinks_.erase(cookie);
      }
    }));
  }
  return kj::joinPromises(told.releaseAsArray()).then([heard] { return *heard; });
}

}  // namespace harrowd
