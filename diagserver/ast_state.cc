/*
 * Holds one integer and a vector of optional sinks, where an emptied slot stays in place for
 * reuse. Put stores first, then walks the slots through a chain of promises, each answer starting
 * the search for the next occupied slot. Advise and Unadvise edit the same vector, so it may
 * change between two answers.
 */
#include "diagserver/ast_state.h"

#include "platform/com/apartment.h"
#include "diagserver/typelib.h"

namespace harrowd {

AstState& AstState::Process() {
  static AstState state;
  return state;
}

kj::Promise<void> AstState::Put(int32_t state) {
  state_ = state;
  return NotifyFrom(0);
}

// One sink at a time, in slot order: the next is told once the one before has answered.
kj::Promise<void> AstState::NotifyFrom(size_t slot) {
  while (slot < sinks_.size() && !sinks_[slot].has_value()) ++slot;
  if (slot == sinks_.size()) return kj::READY_NOW;
  auto request = sinks_[slot]->onChangedRequest();
  request.setDispId(DISPID_STATE);
  auto answered = com::Apartment::Current().Timer().timeoutAfter(
      kSinkTimeout, request.send().then([](capnp::Response<wire::PropertyNotifySink::OnChangedResults>&& r) {
        return r.getHr();
      }));
  return answered.then(
      [this, slot](com::HRESULT hr) -> kj::Promise<void> {
        if (com::Succeeded(hr)) return NotifyFrom(slot + 1);
        return kj::READY_NOW;
      },
      [this, slot](kj::Exception&&) -> kj::Promise<void> {
        // A timeout and a broken call both arrive here as exceptions; a failing HRESULT ends the
        // round above and leaves the sink connected.
        Drop(slot);
        return kj::READY_NOW;
      });
}

void AstState::Drop(size_t slot) {
  // Emptied, not erased: erasing would shift later sinks away from the slots their cookies name.
  if (slot < sinks_.size()) sinks_[slot].reset();
}

com::HRESULT AstState::Advise(wire::PropertyNotifySink::Client sink, uint32_t* cookie) {
  size_t slot = 0;
  while (slot < sinks_.size() && sinks_[slot].has_value()) ++slot;
  if (slot == kMaxSinks) return com::CONNECT_E_ADVISELIMIT;
  if (slot == sinks_.size()) sinks_.emplace_back();
  sinks_[slot] = kj::mv(sink);
  *cookie = static_cast<uint32_t>(slot + 1);
  return com::S_OK;
}

com::HRESULT AstState::Unadvise(uint32_t cookie) {
  // A cookie is its slot plus one, so slot 0 gives 1 and 0 never names a connection.
  if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1].has_value()) {
    return com::CONNECT_E_NOCONNECTION;
  }
  sinks_[cookie - 1].reset();
  return com::S_OK;
}

size_t AstState::Sinks() const {
  size_t count = 0;
  for (const auto& sink : sinks_) count += sink.has_value() ? 1 : 0;
  return count;
}

}  // namespace harrowd
