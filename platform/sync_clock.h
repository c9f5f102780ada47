// The system's millisecond clock and plain sleeping. TickCount is a 32-bit count of milliseconds
// on the monotonic clock that wraps every 49.7 days, so code that keeps tick counts must compare
// them by unsigned difference, never by order.
// Safe for concurrent use.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since boot (CLOCK_MONOTONIC), cut to 32 bits.
uint32_t TickCount();

// Sleeps at least `ms` milliseconds, across interrupting signals.
void SleepMs(uint32_t ms);

}  // namespace platform
