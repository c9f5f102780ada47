/*
 * Measures how heavily the machine pages and turns that into a level for the engine. MachineStats
 * reads a running fault counter from the registry, DPagingPolicy derives a rate, a weighted
 * average and a class from successive readings, and DPolicyThd repeats this on a timer and passes
 * changes to its target. The counter is opened while DPolicyThd is constructed, sampled from Run,
 * and closed when Run's loop ends.
 */
#include "engine/policy.h"

#include <ctime>

#include "engine/vortanif.h"
#include "platform/registry.h"
#include "platform/syscall.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/params.h"
#include "service/status.h"

namespace {

constexpr char kStatDataKey[] = "PerfStats\\StatData";
constexpr char kPageFaultsValue[] = "VMM\\cPageFaults";
// The value is read into a buffer of this size; the counter is its first 32-bit word.
constexpr uint32_t kSampleBytes = 16;

class MachineStats final : public DPagingStats {
 public:
  ClStatus Open() override {
    uint32_t error = 0;
    m_registry = platform::Registry::Local(&error);
    if (m_registry == nullptr) return ClStatus::Win32(error);
    const platform::RegKey root = m_registry->Root(platform::RegRoot::kDynData);
    return ClStatus::Win32(m_registry->OpenKey(
        root, kStatDataKey, platform::kRegAccessRead | platform::kRegAccessWrite, &m_key));
  }

  // The counter is put together low byte first, whatever the host's byte order: hex bytes 10 27 00
  // 00 give 10000. *count is written on success alone.
  ClStatus ReadFaults(uint32_t* count) override {
    if (!m_key.IsOpen()) return ClStatus::Win32(platform::kErrorInvalidHandle);
    uint8_t data[kSampleBytes] = {};
    uint32_t size = sizeof data;
    const uint32_t error = m_registry->QueryValue(m_key, kPageFaultsValue, nullptr, data, &size);
    if (error != platform::kErrorSuccess) return ClStatus::Win32(error);
    // A value without bytes holds no counter.
    if (size < sizeof *count) return CLSTATUS_NOT_FOUND;
    *count = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
             static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    return CLSTATUS_SUCCESS;
  }

  int64_t NowSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }

  void Close() override { m_key.Close(); }

 private:
  platform::Registry* m_registry = nullptr;  // the process's registry, kept for its life
  platform::RegKey m_key;
};

class VortanTarget final : public DInclinationTarget {
 public:
  ClStatus JPolicyUpdateInclination(uint32_t inclination) override {
    return g_vortanIf.JPolicyUpdateInclination(inclination);
  }
};

}  // namespace

std::unique_ptr<DPagingStats> MachinePagingStats() { return std::make_unique<MachineStats>(); }

DInclinationTarget& VortanInclinationTarget() {
  static VortanTarget target;
  return target;
}

DPagingPolicy::DPagingPolicy(DPagingStats* stats, Thresholds thresholds)
    : m_stats(stats), m_thresholds(thresholds) {
  const ClStatus opened = m_stats->Open();
  if (opened != CLSTATUS_SUCCESS) NoteFailure(opened);
}

// The rate is new faults per elapsed second: a count going from 4294967290 to 10 in 4 seconds has
// advanced by 16, a rate of 4.
bool DPagingPolicy::Sample() {
  uint32_t count = 0;
  const ClStatus read = m_stats->ReadFaults(&count);
  // The last time and count stay as they were, so the next good sample spreads the faults of the
  // whole gap over all its seconds.
  if (read != CLSTATUS_SUCCESS) {
    NoteFailure(read);
    return false;
  }
  const int64_t now = m_stats->NowSeconds();
  if (m_firstSample) {
    m_lastTime = now;
    m_lastCount = count;
    Clear();
    m_firstSample = false;
    return false;
  }
  // A clock stepped backwards still gives a rate over one second, never a division by zero.
  const int64_t elapsed = now - m_lastTime >= 1 ? now - m_lastTime : 1;
  // Unsigned differences stay right across a wrap of the counter.
  m_rate = static_cast<uint32_t>((count - m_lastCount) / static_cast<uint64_t>(elapsed));
  m_lastTime = now;
  m_lastCount = count;
  // Seven parts old average to one part new rate, in 64 bits because the product can exceed 32.
  // From 0, a steady rate of 800 gives 100, 187, 263; rounding down can leave the average up to 7
  // short of a steady rate.
  m_average = static_cast<uint32_t>((static_cast<uint64_t>(m_average) * 7 + m_rate) / 8);
  const DInclination next = Classify(m_inclination, m_average, m_thresholds);
  if (next == m_inclination) return false;
  m_inclination = next;
  return true;
}

void DPagingPolicy::Clear() {
  m_rate = 0;
  m_average = 0;
}

// With thresholds 100 and 200, LOW becomes MEDIUM at 101 and HIGH at 201, while HIGH becomes
// MEDIUM at 199 and LOW at 99. An average equal to a threshold has not crossed it, so 200 keeps
// HIGH but lifts LOW to MEDIUM.
DInclination DPagingPolicy::Classify(DInclination current, uint32_t average, Thresholds t) {
  switch (current) {
    case INCLINATION_LOW:
      if (average > t.high) return INCLINATION_HIGH;
      if (average > t.low) return INCLINATION_MEDIUM;
      return INCLINATION_LOW;
    case INCLINATION_HIGH:
      if (average < t.low) return INCLINATION_LOW;
      if (average < t.high) return INCLINATION_MEDIUM;
      return INCLINATION_HIGH;
    case INCLINATION_MEDIUM:
      if (average > t.high) return INCLINATION_HIGH;
      if (average < t.low) return INCLINATION_LOW;
      return INCLINATION_MEDIUM;
  }
  return current;
}

// A repeating failure is reported once per series.
void DPagingPolicy::NoteFailure(ClStatus status) {
  if (status == m_lastError) return;
  m_lastError = status;
  g_eventLog.Report(CMEV_PERFORATED, status);
}

// m_policy opens m_stats while it is constructed, so m_stats must stay declared before it in the
// class: declaration order decides, not this list.
DPolicyThd::DPolicyThd(std::unique_ptr<DPagingStats> stats, DInclinationTarget* engine)
    : DSuspThdBase("Policy", 0),
      m_stats(std::move(stats)),
      m_engine(engine),
      m_stopEvent(MakeEvent(platform::ResetMode::kManual)),
      m_interval(ReadConmanDword(kParamPagingUpdateInterval)),
      m_policy(m_stats.get(), {ReadConmanDword(kParamPagingThresholdLow),
                               ReadConmanDword(kParamPagingThresholdHigh)}) {}

DPolicyThd::~DPolicyThd() {
  Stop();
  Kill();
}

// The engine hears of the inclination only when it changes; a failed update is reported by the
// engine interface and not sent again until the next change.
ClStatus DPolicyThd::Run() {
  m_policy.Sample();
  // Only a timeout continues the loop. The event is manual-reset, so a Stop made before the first
  // wait is still seen there.
  while (m_stopEvent.Wait(m_interval) == platform::WaitStatus::kTimeout) {
    if (m_policy.Sample()) IgnoreStatus(m_engine->JPolicyUpdateInclination(m_policy.Inclination()));
  }
  m_stats->Close();
  m_policy.Clear();
  return CLSTATUS_SUCCESS;
}
