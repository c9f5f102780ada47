// The node's published identity: this node's facts, its cloud's identifier and its cloud's name,
// kept as one value so that no reader sees the facts of one membership beside the cloud of
// another. While the service runs, the facts have a clid, a permanent identifier and an address,
// the cloud identifier is not null and the name is not empty.
// Safe for concurrent use: start-up and the fault-insertion hook publish it while every thread
// reads it, each read a copy taken under one lock (no allocation, so a read per message is cheap).
#pragma once

#include <functional>
#include <string_view>

#include "node/clid.h"
#include "node/ids.h"
#include "node/netaddr.h"
#include "node/nodefacts.h"

struct DNodeIdentity {
  DNodeFacts facts;
  DCloudId cloudId;
  DCloudName cloudName;
};

// The whole identity as one consistent copy: for a reader that needs more than one field.
DNodeIdentity NodeIdentity();

// Replaces the whole identity.
void PublishNodeIdentity(const DNodeIdentity& identity);
// Changes the identity in place: `change` gets the current value under the lock, so that a
// writer of one field keeps what another writer published meanwhile.
// REQUIRES: `change` reads no published identity (the lock is not recursive).
void UpdateNodeIdentity(const std::function<void(DNodeIdentity*)>& change);
// Back to no identity at all, as before start-up: default facts, a null cloud, no name.
void ResetNodeIdentity();

// The three parts under the names the design gives them. Each read takes the lock on its own:
// two reads may see two publications, so a reader that needs them together takes NodeIdentity().
class DPublishedFacts {
 public:
  DNodeFacts Get() const;
  bool IsAnchor() const;
  DClid Clid() const;
  DNetAddr NetAddr() const;
};

class DPublishedCloudId {
 public:
  DCloudId Get() const;
};

class DPublishedCloudName {
 public:
  DCloudName Get() const;
  // The published name is the cloud `other`, without regard to case.
  bool Matches(std::string_view other) const;
};

inline constexpr DPublishedFacts g_localFacts{};
inline constexpr DPublishedCloudId g_cloudId{};
inline constexpr DPublishedCloudName g_cloudName{};
