/*
 * Draws numbers from one atomic counter, seeded on first use.
 */
#include "client/sequence.h"

#include <atomic>

#include "platform/sync_clock.h"

namespace {

std::atomic<uint32_t>& Counter() {
  static std::atomic<uint32_t> counter{platform::TickCount()};
  return counter;
}

}  // namespace

uint32_t NextSequence() {
  uint32_t next;
  do {
    // From 0xFFFFFFFF the sum wraps to 0, so a second draw returns 1.
    next = Counter().fetch_add(1) + 1;
  } while (next == 0);
  return next;
}
