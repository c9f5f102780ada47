/*
 * Drives a recursive mutex through its lock results, owner and depth. Every case builds its own
 * mutex, so no lock state passes from one to the next. Where a second thread takes part it works
 * on locals captured by reference and is joined before those locals go away. Results that are not
 * the point of a case are cast to void.
 */
#include "platform/sync_mutex.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/sync.h"
#include "platform/sync_thread.h"
#include "platform/syscall.h"

namespace platform {
namespace {

TEST(RecursiveMutexTest, HolderTakesItAgainAndDepthCountsDown) {
  RecursiveMutex mutex;
  EXPECT_EQ(mutex.Owner(), 0u);
  ASSERT_EQ(mutex.Lock(), LockResult::kAcquired);
  ASSERT_EQ(mutex.Lock(), LockResult::kAcquired);
  EXPECT_EQ(mutex.Owner(), CurrentThreadId());
  EXPECT_EQ(mutex.Depth(), 2u);
  ASSERT_TRUE(mutex.Unlock());
  EXPECT_EQ(mutex.Owner(), CurrentThreadId());
  EXPECT_EQ(mutex.Depth(), 1u);
  ASSERT_TRUE(mutex.Unlock());
  EXPECT_EQ(mutex.Owner(), 0u);
  EXPECT_EQ(mutex.Depth(), 0u);
  EXPECT_FALSE(mutex.Unlock());  // no longer held by anybody
}

TEST(RecursiveMutexTest, UnlockByAThreadThatDoesNotHoldItFailsAndLeavesItHeld) {
  RecursiveMutex mutex;
  ASSERT_EQ(mutex.Lock(), LockResult::kAcquired);
  // Both start at values the failed call must change, so the checks after the join prove that the
  // other thread ran. The error is read on the thread whose Unlock failed, straight after it.
  bool released = true;
  uint32_t error = 0;
  std::thread other([&] {
    released = mutex.Unlock();
    error = LastWin32Error();
  });
  other.join();
  EXPECT_FALSE(released);
  EXPECT_EQ(error, kErrorAccessDenied);
  EXPECT_EQ(mutex.Owner(), CurrentThreadId());
  EXPECT_EQ(mutex.Depth(), 1u);
  EXPECT_TRUE(mutex.Unlock());
}

TEST(RecursiveMutexTest, ASecondThreadWaitsUntilTheHolderReleasesEveryLevel) {
  RecursiveMutex mutex;
  std::optional<Event> taken = Event::Create(ResetMode::kManual);
  ASSERT_TRUE(taken);
  ASSERT_EQ(mutex.Lock(), LockResult::kAcquired);
  ASSERT_EQ(mutex.Lock(), LockResult::kAcquired);
  std::thread other([&] {
    if (mutex.Lock() == LockResult::kAcquired) {
      taken->Set();
      static_cast<void>(mutex.Unlock());
    }
  });
  ASSERT_TRUE(mutex.Unlock());
  // A waiter let in too early would set the event within these 50 ms. A slow machine can at worst
  // hide that; it cannot make a correct mutex fail here.
  EXPECT_EQ(taken->Wait(50), WaitStatus::kTimeout);  // still held at depth 1
  ASSERT_TRUE(mutex.Unlock());
  EXPECT_EQ(taken->Wait(kInfinite), WaitStatus::kSignalled);
  other.join();
}

TEST(RecursiveMutexTest, AThreadEndingWhileHoldingItLeavesItAbandoned) {
  RecursiveMutex mutex;
  std::thread holder([&] {
    static_cast<void>(mutex.Lock());
    static_cast<void>(mutex.Lock());
  });
  holder.join();
  EXPECT_EQ(mutex.Lock(), LockResult::kAbandoned);
  EXPECT_EQ(mutex.Owner(), CurrentThreadId());
  // The ended thread had locked twice, yet the new holder starts at 1, not at 2 or 3.
  EXPECT_EQ(mutex.Depth(), 1u);
  ASSERT_TRUE(mutex.Unlock());
  // Taken over at depth 1: one release frees it for everybody again.
  LockResult next = LockResult::kFailed;
  std::thread other([&] {
    next = mutex.Lock();
    static_cast<void>(mutex.Unlock());
  });
  other.join();
  EXPECT_EQ(next, LockResult::kAcquired);
}

TEST(RecursiveMutexTest, ObjectMayBeDestroyedByTheThreadHoldingIt) {
  // An object deleted on the thread that holds its lock; the robust list must not keep it.
  std::thread deleter([] {
    auto mutex = std::make_unique<RecursiveMutex>();
    static_cast<void>(mutex->Lock());
    static_cast<void>(mutex->Lock());
    // Destroyed at depth 2. The kernel walks the robust list when this thread exits, so an entry
    // left behind would then point into freed memory.
    mutex.reset();
    RecursiveMutex reused;  // likely the same memory
    EXPECT_EQ(reused.Lock(), LockResult::kAcquired);
    EXPECT_TRUE(reused.Unlock());
  });
  deleter.join();
}

}  // namespace
}  // namespace platform
