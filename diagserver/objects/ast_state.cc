#include "diagserver/objects/ast_state.h"

#include <algorithm>
#include <cstdint>

#include "diagserver/page/sentrel_page.h"
#include "diagserver/metrics/harrowd_metrics.h"
#include "diagserver/typelib.h"
#include "platform/com/apartment.h"

namespace harrowd {

AstState& AstState::Process() {
  static AstState state;
  return state;
}

// Every request leaves before any answer is awaited, local slots first, each in slot order.
kj::Promise<void> AstState::Put(int32_t state) {
  state_ = state;
  Metrics().NoteState(state);
  page::SentrelPage::Process().NoteState(state);
  kj::Vector<kj::Promise<void>> told;
  for (size_t slot = 0; slot < local_.size(); ++slot) {
    if (local_[slot].has_value()) told.add(Notify(static_cast<uint32_t>(slot + 1), *local_[slot]));
  }
  for (auto& [cookie, entry] : remote_) told.add(Notify(cookie, entry));
  return kj::joinPromises(told.releaseAsArray());
}

// A sink's own answer concerns it alone: a failure is its own to give, but a sink that has gone
// or is silent for kSinkTimeout is dropped.
kj::Promise<void> AstState::Notify(uint32_t cookie, Entry& entry) {
  auto request = entry.sink.onChangedRequest();
  request.setDispId(DISPID_STATE);
  auto answered = com::Apartment::Current().Timer().timeoutAfter(kSinkTimeout, request.send().ignoreResult());
  return answered.catch_([this, cookie, serial = entry.serial](kj::Exception&&) { Drop(cookie, serial); });
}

void AstState::Drop(uint32_t cookie, uint64_t serial) {
  if (cookie >= kFirstRemoteCookie) {
    const auto found = remote_.find(cookie);
    if (found != remote_.end() && found->second.serial == serial) remote_.erase(found);
    return;
  }
  std::optional<Entry>& slot = local_[cookie - 1];
  if (slot.has_value() && slot->serial == serial) slot.reset();
}

com::HRESULT AstState::Advise(wire::PropertyNotifySink::Client sink, Origin origin, uint32_t* cookie) {
  return origin == Origin::kLocal ? AdviseLocal(kj::mv(sink), cookie) : AdviseRemote(kj::mv(sink), cookie);
}

com::HRESULT AstState::AdviseLocal(wire::PropertyNotifySink::Client sink, uint32_t* cookie) {
  size_t slot = 0;
  while (slot < local_.size() && local_[slot].has_value()) ++slot;
  if (slot == kMaxSinks) return com::CONNECT_E_ADVISELIMIT;
  if (slot == local_.size()) local_.emplace_back();
  local_[slot] = Entry{kj::mv(sink), ++lastSerial_, nullptr};
  *cookie = static_cast<uint32_t>(slot + 1);
  return com::S_OK;
}

com::HRESULT AstState::AdviseRemote(wire::PropertyNotifySink::Client sink, uint32_t* cookie) {
  const void* connection = ConnectionOf(sink);
  const auto sameConnection = [connection](const auto& entry) { return entry.second.connection == connection; };
  if (remote_.size() >= kMaxRemoteSinks ||
      static_cast<size_t>(std::count_if(remote_.begin(), remote_.end(), sameConnection)) >=
          kMaxRemoteSinksPerConnection) {
    return com::CONNECT_E_ADVISELIMIT;
  }
  do {  // past the last cookie, the count starts again, skipping those in use
    *cookie = nextRemoteCookie_;
    nextRemoteCookie_ = nextRemoteCookie_ == UINT32_MAX ? kFirstRemoteCookie : nextRemoteCookie_ + 1;
  } while (remote_.count(*cookie) != 0);
  remote_.emplace(*cookie, Entry{kj::mv(sink), ++lastSerial_, connection});
  return com::S_OK;
}

com::HRESULT AstState::Unadvise(uint32_t cookie, Origin origin) {
  if (origin == Origin::kRemote) return remote_.erase(cookie) == 1 ? com::S_OK : com::CONNECT_E_NOCONNECTION;
  if (cookie == 0 || cookie > local_.size() || !local_[cookie - 1].has_value()) return com::CONNECT_E_NOCONNECTION;
  local_[cookie - 1].reset();
  return com::S_OK;
}

}  // namespace harrowd
