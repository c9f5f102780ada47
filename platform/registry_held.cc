/*
 * Empties all the containers together, so reads of different states never mix; Trim keeps the
 * current count.
 */
#include "platform/registry_held.h"

namespace platform {

void RegHeld::Forget(std::optional<uint64_t> count) {
  at = count;
  values.clear();
  largeKeys.clear();
  largeValues.clear();
  subKeys.clear();
  keys.clear();
}

void RegHeld::Trim() {
  if (values.size() + largeValues.size() + subKeys.size() + keys.size() > kMaxKeys) Forget(at);
}

}  // namespace platform
