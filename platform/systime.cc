/*
 * Shifts CLOCK_REALTIME's seconds to the 1601 epoch before scaling, and drops any nanoseconds
 * short of a whole 100.
 */
#include "platform/systime.h"

#include <time.h>

namespace platform {

uint64_t SystemTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<uint64_t>(now.tv_sec) + kSecondsFrom1601To1970) * kSystemTimeUnitsPerSecond +
         static_cast<uint64_t>(now.tv_nsec) / 100;
}

}  // namespace platform
