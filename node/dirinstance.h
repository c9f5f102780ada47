// Directory instances: the serial number of the node directory's changes. Instances run 1, 2, ...
// 0xFFFFFFFF, 1, ... and never take the value 0, which means "none" (BADINSTANCE); they are
// compared as serial numbers, so the order survives the wrap.
// Safe for concurrent use: constants and pure functions.
#pragma once

#include <cstdint>

inline constexpr uint32_t BADINSTANCE = 0;

// The instance that follows `instance`.
constexpr uint32_t InstanceAfter(uint32_t instance) {
  const uint32_t next = instance + 1;
  return next == BADINSTANCE ? next + 1 : next;
}

// `a` is ahead of `b`: (a - b) modulo 2^32 lies in 1 to 0x7FFFFFFF.
constexpr bool InstanceIsAhead(uint32_t a, uint32_t b) {
  const uint32_t distance = a - b;
  return distance >= 1 && distance <= 0x7FFFFFFF;
}
