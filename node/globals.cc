#include "node/globals.h"

#include <mutex>

namespace {

// A plain mutex rather than a reader-writer lock: the section is a copy of about a hundred
// bytes, shorter than the bookkeeping a shared lock would add, and the lock is constant-
// initialised, so a read during another unit's static initialisation finds it ready.
constinit std::mutex s_lock;
// Guarded by s_lock:
constinit DNodeIdentity s_identity;

// Runs `read` on the identity under the lock, returning its result.
template <typename Read>
auto ReadIdentity(Read read) {
  std::lock_guard guard(s_lock);
  return read(s_identity);
}

}  // namespace

DNodeIdentity NodeIdentity() {
  return ReadIdentity([](const DNodeIdentity& self) { return self; });
}

void PublishNodeIdentity(const DNodeIdentity& identity) {
  std::lock_guard guard(s_lock);
  s_identity = identity;
}

void UpdateNodeIdentity(const std::function<void(DNodeIdentity*)>& change) {
  std::lock_guard guard(s_lock);
  change(&s_identity);
}

void ResetNodeIdentity() { PublishNodeIdentity(DNodeIdentity()); }

DNodeFacts DPublishedFacts::Get() const {
  return ReadIdentity([](const DNodeIdentity& self) { return self.facts; });
}

bool DPublishedFacts::IsAnchor() const {
  return ReadIdentity([](const DNodeIdentity& self) { return self.facts.IsAnchor(); });
}

DClid DPublishedFacts::Clid() const {
  return ReadIdentity([](const DNodeIdentity& self) { return self.facts.Clid(); });
}

DNetAddr DPublishedFacts::NetAddr() const {
  return ReadIdentity([](const DNodeIdentity& self) { return self.facts.NetAddr(); });
}

DCloudId DPublishedCloudId::Get() const {
  return ReadIdentity([](const DNodeIdentity& self) { return self.cloudId; });
}

DCloudName DPublishedCloudName::Get() const {
  return ReadIdentity([](const DNodeIdentity& self) { return self.cloudName; });
}

bool DPublishedCloudName::Matches(std::string_view other) const {
  return ReadIdentity([other](const DNodeIdentity& self) { return self.cloudName.Matches(other); });
}
