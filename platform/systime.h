// The system's calendar clock in the unit the stored and transmitted times of the system use:
// 100-nanosecond intervals since 1 January 1601 UTC.
// Safe for concurrent use.
#pragma once

#include <cstdint>

namespace platform {

// 1 January 1601 lies this many seconds before 1 January 1970.
inline constexpr uint64_t kSecondsFrom1601To1970 = 11644473600;
inline constexpr uint64_t kSystemTimeUnitsPerSecond = 10000000;

// Now, in 100 ns units since 1601 (CLOCK_REALTIME).
uint64_t SystemTimeNow();

}  // namespace platform
