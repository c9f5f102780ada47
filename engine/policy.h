// The paging policy: the "Policy" thread samples the machine's page-fault counter once per
// interval, smooths the rate, classifies it against two thresholds into a paging inclination and
// tells the engine each time the inclination changes.
// DPagingPolicy is thread-compatible (the Policy thread owns it); DPolicyThd is owned by the
// Policy thread, and Stop is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sync.h"
#include "service/status_type.h"
#include "service/uthreads.h"

// The argument of JPolicyUpdateInclination.
enum DInclination : uint32_t {
  INCLINATION_LOW = 0,
  INCLINATION_HIGH = 1,
  INCLINATION_MEDIUM = 2,
};

// Where the samples come from: the page-fault counter and the calendar clock. The machine's own
// source reads "VMM\cPageFaults" of HKEY_DYN_DATA\PerfStats\StatData; tests drive their own.
class DPagingStats {
 public:
  virtual ~DPagingStats() = default;
  // Success when the counter can be read at all; else the status to report.
  virtual ClStatus Open() = 0;
  // The counter's current value into *count; success or the failure's status.
  virtual ClStatus ReadFaults(uint32_t* count) = 0;
  // Calendar time in seconds.
  virtual int64_t NowSeconds() = 0;
  // Gives the counter up once sampling has ended.
  virtual void Close() = 0;
};

// The machine's statistics key, opened by Open and closed with the object.
std::unique_ptr<DPagingStats> MachinePagingStats();

// Where a changed inclination goes (the engine interface in the service).
class DInclinationTarget {
 public:
  virtual ~DInclinationTarget() = default;
  virtual ClStatus JPolicyUpdateInclination(uint32_t inclination) = 0;
};

// The service's engine interface as the target; lives as long as the process.
DInclinationTarget& VortanInclinationTarget();

// The smoothing and classification, one sample at a time. A failing read changes nothing and is
// reported with CMEV_PERFORATED only when its status differs from the last one reported.
class DPagingPolicy {
 public:
  struct Thresholds {
    uint32_t low;   // faults per second
    uint32_t high;  // faults per second
  };

  // Borrows `stats` for the object's life; reports CMEV_PERFORATED when it cannot be opened.
  DPagingPolicy(DPagingStats* stats, Thresholds thresholds);

  // True when this sample changed the inclination. The first good sample only primes.
  bool Sample();

  DInclination Inclination() const { return m_inclination; }
  uint32_t Average() const { return m_average; }
  uint32_t Rate() const { return m_rate; }
  // Rate and average back to 0, as when the thread ends.
  void Clear();

  // The inclination that `average` leads to from `current`.
  static DInclination Classify(DInclination current, uint32_t average, Thresholds thresholds);

 private:
  void NoteFailure(ClStatus status);

  DPagingStats* m_stats;
  const Thresholds m_thresholds;
  bool m_firstSample = true;
  int64_t m_lastTime = 0;
  uint32_t m_lastCount = 0;
  uint32_t m_rate = 0;
  uint32_t m_average = 0;
  DInclination m_inclination = INCLINATION_LOW;
  ClStatus m_lastError;
};

// The "Policy" thread: created suspended, resumed with the other watched threads, ends at Stop.
// The thresholds and the interval are read from ConmanParams when the object is built; an
// interval of 0 means the priming sample only.
class DPolicyThd final : public DSuspThdBase {
 public:
  // Owns `stats`; borrows `engine` for the object's life.
  DPolicyThd(std::unique_ptr<DPagingStats> stats, DInclinationTarget* engine);
  ~DPolicyThd() override;

  ClStatus Run() override;
  void Stop() override { m_stopEvent.Set(); }

  // The wait between samples in ms; platform::kInfinite when sampling is off.
  uint32_t Interval() const { return m_interval; }

 protected:
  void CancelBlockingWait() override { Stop(); }

 private:
  std::unique_ptr<DPagingStats> m_stats;
  DInclinationTarget* m_engine;
  platform::Event m_stopEvent;
  const uint32_t m_interval;
  // Owned by the Policy thread once it runs.
  DPagingPolicy m_policy;
};
