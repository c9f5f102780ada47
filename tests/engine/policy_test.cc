// The paging policy: averages and inclination changes of a steady fault rate, the thresholds'
// boundaries, counter wrap and a clock stepped back, failures reported once per status, and the
// Policy thread with its interval, driven through a test source of samples.
#include "engine/policy.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/registry.h"
#include "platform/syscall.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"

namespace {

constexpr DPagingPolicy::Thresholds kThresholds{70, 130};

// A counter that rises by `step` and a clock that moves by `seconds` at every read; a status
// other than success makes reads fail with it.
class TestStats final : public DPagingStats {
 public:
  ClStatus Open() override { return m_openStatus; }
  ClStatus ReadFaults(uint32_t* count) override {
    std::lock_guard<std::mutex> lock(m_lock);
    // Failed reads count too. The number rises before the sample that asked has finished, so a
    // test waiting on Reads() can rely only on the samples before the latest one counted.
    ++m_reads;
    if (!m_readStatus.IsSuccess()) return m_readStatus;
    m_count += m_step;
    // The clock moves only together with a successful read, so the time between two samples is
    // exactly what the test set, however long the sampling really takes.
    m_now += m_seconds;
    *count = m_count;
    return CLSTATUS_SUCCESS;
  }
  int64_t NowSeconds() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_now;
  }
  void Close() override {}

  // The next read still adds the step to these values; a test that wants them sampled unchanged
  // also calls Steps(0, 0).
  void Set(uint32_t count, int64_t now) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_count = count;
    m_now = now;
  }
  void Steps(uint32_t step, int64_t seconds) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_step = step;
    m_seconds = seconds;
  }
  void FailReads(ClStatus status) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_readStatus = status;
  }
  int Reads() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_reads;
  }

  // Read without the lock, so a test must set it before it constructs the policy, which opens the
  // source during construction.
  ClStatus m_openStatus;

 private:
  // Needed because DPolicyThd samples on its own thread while the test polls Reads().
  std::mutex m_lock;
  uint32_t m_count = 1000;
  int64_t m_now = 5000;
  uint32_t m_step = 200;
  int64_t m_seconds = 1;
  ClStatus m_readStatus;
  int m_reads = 0;
};

class TestTarget final : public DInclinationTarget {
 public:
  ClStatus JPolicyUpdateInclination(uint32_t inclination) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_sent.push_back(inclination);
    return CLSTATUS_SUCCESS;
  }
  // Returns a copy made under the lock, so the caller can compare it while the policy thread may
  // still be sending.
  std::vector<uint32_t> Sent() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sent;
  }

 private:
  std::mutex m_lock;
  std::vector<uint32_t> m_sent;
};

class PolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ClearRegistry();
    g_eventLog.SetOutput(EventLog::kOutputStore);
    // The event log may already hold reports of earlier tests; Perforated() starts behind them
    // instead of expecting an empty log.
    m_firstEvent = testsupport::ReadEvents(testsupport::TestMachineRoot()).size();
  }

  // The status of each CMEV_PERFORATED reported since the test began, as its text.
  std::vector<std::string> Perforated() const {
    std::vector<std::string> statuses;
    const auto events = testsupport::ReadEvents(testsupport::TestMachineRoot());
    for (size_t i = m_firstEvent; i < events.size(); ++i) {
      if (events[i].id == CMEV_PERFORATED) statuses.push_back(events[i].strings.at(0));
    }
    return statuses;
  }

  // Must run before the DPolicyThd is constructed, since the tests expect Interval() to show the
  // stored value before Start().
  static void StoreInterval(uint32_t ms) {
    testsupport::StoreConmanParam("PagingUpdateInterval", platform::kRegDword, &ms, sizeof ms);
  }

  size_t m_firstEvent = 0;
};

TEST_F(PolicyTest, ASteadyRateRisesThroughTheAveragesToMediumAndThenHigh) {
  TestStats stats;
  DPagingPolicy policy(&stats, kThresholds);
  EXPECT_FALSE(policy.Sample()) << "the first sample only primes";
  EXPECT_EQ(policy.Average(), 0u);
  std::vector<uint32_t> averages;
  std::vector<int> changedAt;
  for (int sample = 1; sample <= 10; ++sample) {
    if (policy.Sample()) changedAt.push_back(sample);
    averages.push_back(policy.Average());
    if (sample == 4) {
      EXPECT_EQ(policy.Inclination(), INCLINATION_MEDIUM);
    }
  }
  // The rate is 200 throughout and the average closes one eighth of the gap at each sample, in
  // whole numbers: 0 + 200/8 = 25, then 25 + 175/8 = 46, then 46 + 154/8 = 65.
  EXPECT_EQ(averages, (std::vector<uint32_t>{25, 46, 65, 81, 95, 108, 119, 129, 137, 144}));
  // Sample 4 brings 81, the first average above 70. Sample 8 brings 129, still not above 130, so
  // the change to high waits for the 137 of sample 9.
  EXPECT_EQ(changedAt, (std::vector<int>{4, 9}));
  EXPECT_EQ(policy.Inclination(), INCLINATION_HIGH);
  EXPECT_EQ(policy.Rate(), 200u);
}

TEST_F(PolicyTest, TheThresholdsDecideFromTheCurrentInclination) {
  struct Case {
    DInclination from;
    uint32_t average;
    DInclination to;
  };
  // Reaching a threshold is not enough, it must be crossed, and which one counts depends on the
  // current inclination. An average of 130 gives medium when coming from low but stays high when
  // coming from high; 70 stays low from low and medium from high. Low can also jump straight to
  // high, at 131.
  const Case cases[] = {
      {INCLINATION_LOW, 70, INCLINATION_LOW},       {INCLINATION_LOW, 71, INCLINATION_MEDIUM},
      {INCLINATION_LOW, 130, INCLINATION_MEDIUM},   {INCLINATION_LOW, 131, INCLINATION_HIGH},
      {INCLINATION_HIGH, 130, INCLINATION_HIGH},    {INCLINATION_HIGH, 129, INCLINATION_MEDIUM},
      {INCLINATION_HIGH, 70, INCLINATION_MEDIUM},   {INCLINATION_HIGH, 69, INCLINATION_LOW},
      {INCLINATION_MEDIUM, 70, INCLINATION_MEDIUM}, {INCLINATION_MEDIUM, 69, INCLINATION_LOW},
      {INCLINATION_MEDIUM, 130, INCLINATION_MEDIUM}, {INCLINATION_MEDIUM, 131, INCLINATION_HIGH},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DPagingPolicy::Classify(c.from, c.average, kThresholds), c.to)
        << "from " << c.from << " with average " << c.average;
  }
}

TEST_F(PolicyTest, AWrappedCounterAndAClockSteppedBackStillGiveARate) {
  TestStats stats;
  DPagingPolicy policy(&stats, kThresholds);
  stats.Set(0xFFFFFF00u, 100);
  // With no steps, the priming sample records exactly the counter and time just set.
  stats.Steps(0, 0);
  policy.Sample();
  // The counter passes 2^32 while the clock is set back 50 s: 512 faults over one second.
  stats.Set(0x100, 50);
  policy.Sample();
  // In unsigned 32-bit arithmetic 0x100 - 0xFFFFFF00 is 0x200, that is 512. The elapsed time would
  // be -50 s and is taken as one second, so the rate is neither negative nor divided by zero.
  EXPECT_EQ(policy.Rate(), 512u);
  // One eighth of 512, as the average was still 0.
  EXPECT_EQ(policy.Average(), 64u);
  // Over a real 4 s: 400 faults make 100 a second.
  stats.Steps(400, 4);
  policy.Sample();
  EXPECT_EQ(policy.Rate(), 100u);
}

TEST_F(PolicyTest, FailuresAreReportedOncePerStatusAndChangeNothing) {
  TestStats stats;
  stats.m_openStatus = ClStatus::Win32(platform::kErrorFileNotFound);
  stats.FailReads(ClStatus::Win32(platform::kErrorFileNotFound));
  DPagingPolicy policy(&stats, kThresholds);
  // The source fails with the status that construction already reported, so these three samples
  // add no event.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(policy.Sample());
  stats.FailReads(CLSTATUS_NOT_FOUND);
  EXPECT_FALSE(policy.Sample());
  EXPECT_EQ(Perforated().size(), 2u) << "at construction, then for the new status only";
  // Reads that work again start from a priming sample.
  stats.FailReads(CLSTATUS_SUCCESS);
  EXPECT_FALSE(policy.Sample());
  EXPECT_EQ(policy.Average(), 0u);
  policy.Sample();
  // Exactly one step from 0 at 200 faults a second: the failed reads left neither a rate nor an
  // old counter value behind.
  EXPECT_EQ(policy.Average(), 25u);
  EXPECT_EQ(Perforated().size(), 2u);
}

TEST_F(PolicyTest, TheMachineCounterIsServedFromTheDynamicData) {
  std::unique_ptr<DPagingStats> stats = MachinePagingStats();
  ASSERT_EQ(stats->Open(), CLSTATUS_SUCCESS);
  uint32_t first = 0;
  uint32_t second = 0;
  ASSERT_EQ(stats->ReadFaults(&first), CLSTATUS_SUCCESS);
  ASSERT_EQ(stats->ReadFaults(&second), CLSTATUS_SUCCESS);
  // The unsigned difference stays small even if the counter wraps between the two reads; only a
  // step backwards would make it 2^31 or more.
  EXPECT_LT(second - first, 0x80000000u) << "the counter never runs backwards";
  stats->Close();
  EXPECT_NE(stats->ReadFaults(&first), CLSTATUS_SUCCESS) << "a closed counter cannot be read";
}

TEST_F(PolicyTest, TheThreadSendsEachChangeOnce) {
  StoreInterval(5);
  auto stats = std::make_unique<TestStats>();
  // The thread object takes ownership of the source, so this pointer is valid only while `thread`
  // exists.
  TestStats* source = stats.get();
  TestTarget target;
  DPolicyThd thread(std::move(stats), &target);
  EXPECT_EQ(thread.Interval(), 5u);
  ASSERT_TRUE(thread.Start());
  // The change to high comes with read 10: one priming read and nine samples. Once read 12 is
  // counted, the sample of read 11 is complete, so both changes have been sent. The average keeps
  // rising towards 200 afterwards, so no further change can follow.
  ASSERT_TRUE(testsupport::WaitFor([&] { return source->Reads() >= 12; }));
  thread.Stop();
  // Sent() is compared only after the thread has ended, when nothing more can be added.
  ASSERT_EQ(thread.Handle().Wait(platform::kInfinite), platform::WaitStatus::kSignalled);
  EXPECT_EQ(target.Sent(), (std::vector<uint32_t>{INCLINATION_MEDIUM, INCLINATION_HIGH}));
}

TEST_F(PolicyTest, AnIntervalOfZeroTakesOnlyThePrimingSample) {
  StoreInterval(0);
  auto stats = std::make_unique<TestStats>();
  TestStats* source = stats.get();
  TestTarget target;
  DPolicyThd thread(std::move(stats), &target);
  // Zero does not mean sampling without a pause: it becomes an endless wait, which only Stop()
  // ends.
  EXPECT_EQ(thread.Interval(), platform::kInfinite);
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(testsupport::WaitFor([&] { return source->Reads() >= 1; }));
  thread.Stop();
  ASSERT_EQ(thread.Handle().Wait(platform::kInfinite), platform::WaitStatus::kSignalled);
  // The wake-up by Stop() must not take another sample.
  EXPECT_EQ(source->Reads(), 1);
  EXPECT_TRUE(target.Sent().empty());
}

}  // namespace
