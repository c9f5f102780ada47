// Which copy of the directory synchronisation takes when the anchors that answer hold different
// ones. The furthest instance wins: a change the others have not had yet. Under one instance,
// two different copies can only be the work of two coordinators: one whose notice was lost and
// who then went down, its prepared subordinates giving up on it, and another that made a change
// of its own under the same number with those subordinates. The copy kept is the one whose
// holders carry the most votes, each holder counted with the votes its own copy gives it, and the
// greater digest breaks a tie. A change is committed only with the prepares of a quorum, and an
// anchor that committed one refuses another change under its number; so while both copies are
// held, the one a quorum took is the one later changes were built on, and the other one was
// given up by everyone but its coordinator. Every observer that hears the same anchors picks the
// same copy.
// Safe for concurrent use: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "node/clid.h"
#include "node/dirdigest.h"
#include "node/netaddr.h"
#include "node/nodefacts.h"

// One anchor's directory, read whole under one instance.
struct DAnchorCopy {
  DClid anchor;
  DNetAddr address;
  uint32_t instance = 0;
  std::vector<DNodeFacts> entries;
  DDirDigest digest = 0;
};

// The copy the cloud keeps, by the rule above; null for no copies.
const DAnchorCopy* ChooseCopy(std::span<const DAnchorCopy> copies);
