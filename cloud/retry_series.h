// Retries while the cloud does not answer: a failure is reported once per new status (start-up,
// directory synchronisation), and start-up's next attempt waits for what is left of a period
// counted from the start of the last one, unless the service is stopped first.
// Thread-compatible: callers synchronise (a series belongs to one retry loop).
#pragma once

#include <cstdint>

#include "platform/sync.h"
#include "service/status_type.h"

class DFailureSeries {
 public:
  // True when `status` differs from the last one noted, so that it is to be reported.
  bool Note(ClStatus status);
  // A failure has been reported in this series.
  bool Reported() const { return m_reported; }
  // The status noted last; success before the first.
  ClStatus Last() const { return m_last; }

 private:
  ClStatus m_last;
  bool m_reported = false;
};

// Waits on `stop` for the rest of `periodMs` since the tick `attemptStart`. True when the period
// ran out; false when `stop` was signalled or the wait failed.
bool WaitOutPeriod(platform::Event& stop, uint32_t attemptStart, uint32_t periodMs);
