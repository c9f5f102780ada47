#include "cloud/synch_census.h"

#include <map>

#include "node/dirinstance.h"

namespace {

// What the holder's own copy gives it: its vote count as an anchor, nothing otherwise.
uint32_t HolderVotes(const DAnchorCopy& copy) {
  for (const DNodeFacts& entry : copy.entries) {
    if (entry.Clid() == copy.anchor) return entry.IsAnchor() ? entry.VoteCount() : 0;
  }
  return 0;
}

}  // namespace

const DAnchorCopy* ChooseCopy(std::span<const DAnchorCopy> copies) {
  const DAnchorCopy* furthest = nullptr;
  for (const DAnchorCopy& copy : copies) {
    if (furthest == nullptr || InstanceIsAhead(copy.instance, furthest->instance)) furthest = &copy;
  }
  if (furthest == nullptr) return nullptr;
  std::map<DDirDigest, uint32_t> votes;
  std::map<DDirDigest, const DAnchorCopy*> holder;
  for (const DAnchorCopy& copy : copies) {
    if (copy.instance != furthest->instance) continue;
    votes[copy.digest] += HolderVotes(copy);
    holder.emplace(copy.digest, &copy);
  }
  const DAnchorCopy* kept = nullptr;
  uint32_t keptVotes = 0;
  for (const auto& [digest, count] : votes) {  // ascending: a later equal count is a greater digest
    if (kept == nullptr || count >= keptVotes) {
      kept = holder[digest];
      keptVotes = count;
    }
  }
  return kept;
}
