/*
 * Covers events, waits over several objects at once, and the millisecond clock helpers. Many
 * checks use a time-out of 0 to look at an event without blocking; on an auto-reset event that
 * look also uses up the signal, so the order of the checks matters. Waits over several objects
 * take an array of pointers, and the index in the result is the position in that array.
 */
#include "platform/sync.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sync_clock.h"
#include "platform/syscall.h"
#include "tests/support/fd_limit.h"

namespace platform {
namespace {

// Long enough never to pass on a loaded machine; a wait that ends this way is a failure.
constexpr uint32_t kLongWaitMs = 60'000;

// Uses EXPECT because the ASSERT macros of gtest only work in functions that return void.
Event MakeEvent(ResetMode mode) {
  std::optional<Event> event = Event::Create(mode);
  EXPECT_TRUE(event.has_value());
  return std::move(*event);
}

TEST(EventTest, ManualResetReleasesEveryWaitUntilReset) {
  Event event = MakeEvent(ResetMode::kManual);
  EXPECT_EQ(event.Wait(0), WaitStatus::kTimeout);
  ASSERT_TRUE(event.Set());
  ASSERT_TRUE(event.Set());
  EXPECT_EQ(event.Wait(0), WaitStatus::kSignalled);
  EXPECT_EQ(event.Wait(0), WaitStatus::kSignalled);
  // One Reset undoes both Sets: the event holds a state, not a count.
  ASSERT_TRUE(event.Reset());
  EXPECT_EQ(event.Wait(0), WaitStatus::kTimeout);
  EXPECT_TRUE(event.Reset());  // resetting a clear event is no failure
}

TEST(EventTest, AutoResetIsConsumedByOneWaitAndSetTwiceCountsOnce) {
  Event event = MakeEvent(ResetMode::kAuto);
  ASSERT_TRUE(event.Set());
  ASSERT_TRUE(event.Set());
  EXPECT_EQ(event.Wait(0), WaitStatus::kSignalled);
  EXPECT_EQ(event.Wait(0), WaitStatus::kTimeout);
  ASSERT_TRUE(event.Set());
  // Reset takes back a signal that no wait has consumed yet.
  ASSERT_TRUE(event.Reset());
  EXPECT_EQ(event.Wait(0), WaitStatus::kTimeout);
}

TEST(EventTest, WaitEndsWhenAnotherThreadSets) {
  Event event = MakeEvent(ResetMode::kAuto);
  // Set may run before or after the wait begins. Both orders must end the wait, since the signal
  // stays until it is taken.
  std::thread setter([&] { event.Set(); });
  EXPECT_EQ(event.Wait(kInfinite), WaitStatus::kSignalled);
  setter.join();
}

TEST(EventTest, TimedWaitOnAClearEventTimesOut) {
  Event event = MakeEvent(ResetMode::kManual);
  EXPECT_EQ(event.Wait(20), WaitStatus::kTimeout);
}

TEST(EventTest, CreationFailsWithTooManyOpenFiles) {
  testsupport::NoNewFds noFds;
  EXPECT_FALSE(Event::Create(ResetMode::kAuto).has_value());
  EXPECT_EQ(LastWin32Error(), kErrorTooManyOpenFiles);
  EXPECT_STREQ(LastSysFailure().call, "eventfd");
}

TEST(WaitAnyTest, ReturnsTheLowestSignalledIndexAndConsumesOnlyThat) {
  Event a = MakeEvent(ResetMode::kAuto);
  Event b = MakeEvent(ResetMode::kAuto);
  Event c = MakeEvent(ResetMode::kManual);
  Waitable* const objects[] = {&a, &b, &c};

  EXPECT_EQ(WaitAny(objects, 0).status, WaitStatus::kTimeout);
  b.Set();
  c.Set();
  // b and c are both set, so index 1 wins and b is used up. The next wait therefore finds c at
  // index 2, which stays signalled because it is manual-reset. Once a is set, index 0 wins over c.
  WaitResult first = WaitAny(objects, kLongWaitMs);
  EXPECT_EQ(first.status, WaitStatus::kSignalled);
  EXPECT_EQ(first.index, 1u);
  WaitResult second = WaitAny(objects, kLongWaitMs);
  EXPECT_EQ(second.status, WaitStatus::kSignalled);
  EXPECT_EQ(second.index, 2u);
  a.Set();
  EXPECT_EQ(WaitAny(objects, kLongWaitMs).index, 0u);
  EXPECT_EQ(a.Wait(0), WaitStatus::kTimeout);
}

TEST(WaitAnyTest, AnObjectWithoutDescriptorFailsTheWait) {
  class Closed final : public Waitable {
   public:
    int PollFd() const override { return -1; }
    // Would report a signal if the wait ever asked it, so a wait that overlooked the missing
    // descriptor could not pass as a failure.
    bool TryTake() override { return true; }
  } closed;
  Event event = MakeEvent(ResetMode::kManual);
  // Index 0 is already signalled, yet the wait must fail: a bad entry outweighs a ready one.
  event.Set();
  Waitable* const objects[] = {&event, &closed};
  EXPECT_EQ(WaitAny(objects, kInfinite).status, WaitStatus::kFailed);
  EXPECT_EQ(LastWin32Error(), kErrorInvalidHandle);
}

// Several waiters wake from poll for one Set of an auto-reset event: exactly one may take it and
// the others must go back to waiting rather than report a signal or a time-out.
TEST(WaitAnyTest, AutoResetSignalGoesToExactlyOneOfSeveralWaiters) {
  constexpr int kWaiters = 4;
  constexpr int kSignals = 1000;
  Event work = MakeEvent(ResetMode::kAuto);
  Event stop = MakeEvent(ResetMode::kManual);
  std::atomic<int> taken{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      // The work event stands first, so a wait that finds both set takes the work before it sees
      // the stop at index 1.
      Waitable* const objects[] = {&work, &stop};
      for (;;) {
        WaitResult r = WaitAny(objects, kLongWaitMs);
        if (r.status != WaitStatus::kSignalled) ++wrong;
        if (r.status != WaitStatus::kSignalled || r.index == 1) return;
        ++taken;
      }
    });
  }
  // One deadline bounds both loops below, so a lost signal shows up as a count under 1000 instead
  // of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWaitMs);
  for (int i = 1; i <= kSignals && std::chrono::steady_clock::now() < deadline; ++i) {
    work.Set();
    // The next Set only after this one was taken, so that no two Sets merge into one signal.
    while (taken.load() < i && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
  // Manual-reset, so this single Set ends all four waiters.
  stop.Set();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(taken.load(), kSignals);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(work.Wait(0), WaitStatus::kTimeout);
}

TEST(TickCountTest, IsTheMonotonicClockInMillisecondsCutTo32Bits) {
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  const uint32_t ticks = TickCount();
  clock_gettime(CLOCK_MONOTONIC, &after);
  auto ms = [](const timespec& t) {
    return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000);
  };
  // Unsigned differences from the first reading stay right when the 32-bit count wraps: with
  // readings 0xFFFFFFFE, 1 and 3 this compares 3 with 5.
  EXPECT_LE(ticks - ms(before), ms(after) - ms(before));
}

TEST(SleepMsTest, SleepsAtLeastTheTimeAsked) {
  const uint32_t start = TickCount();
  SleepMs(30);
  // Cutting to whole milliseconds cannot lose one here: a sleep from 10.9 to 40.9 reads as 10 and
  // 40, still 30.
  EXPECT_GE(TickCount() - start, 30u);
}

}  // namespace
}  // namespace platform
