/*
 * Filters out repeats of an unchanged failure and paces attempts from their start.
 */
#include "cloud/retry_series.h"

#include "platform/sync_clock.h"

bool DFailureSeries::Note(ClStatus status) {
  // Only the last status is kept, so A, A, B, A reports three times.
  if (m_reported && status == m_last) return false;
  m_last = status;
  m_reported = true;
  return true;
}

bool WaitOutPeriod(platform::Event& stop, uint32_t attemptStart, uint32_t periodMs) {
  // Unsigned difference: the tick count wraps.
  const uint32_t elapsed = platform::TickCount() - attemptStart;
  // With a 1000 ms period, a 700 ms attempt waits 300; one of 1200 waits 0.
  const uint32_t rest = elapsed < periodMs ? periodMs - elapsed : 0;
  return stop.Wait(rest) == platform::WaitStatus::kTimeout;
}
