#include "service/uthreads.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sync_clock.h"
#include "platform/syscall.h"
#include "tests/support/fd_limit.h"

namespace {

using platform::kInfinite;
using platform::WaitStatus;

// Long enough never to pass on a loaded machine; a wait that ends this way is a failure.
constexpr uint32_t kLongWaitMs = 60'000;

// A thread whose body the test supplies. Like every derived class whose thread may still run, it
// stops its thread in its own destructor. Stop and CancelBlockingWait both end WaitForStop.
template <class Base>
class TestThd final : public Base {
 public:
  using Body = std::function<ClStatus(TestThd&)>;

  TestThd(std::string_view name, Body body, int priority = 0)
      : Base(name, priority), m_body(std::move(body)) {}
  ~TestThd() override {
    Stop();
    this->Kill();
  }

  ClStatus Run() override {
    ++runs;
    return m_body(*this);
  }
  void Stop() override { m_stop.Set(); }

  // The body's blocking wait: ERROR_CANCELLED once stopped or cancelled.
  ClStatus WaitForStop() {
    return ClStatus::Win32(m_stop.Wait(kLongWaitMs) == WaitStatus::kSignalled
                               ? platform::kErrorCancelled
                               : platform::kErrorWaitTimeout);
  }

  std::atomic<int> runs{0};
  std::atomic<int> cancels{0};

 protected:
  void CancelBlockingWait() override {
    ++cancels;
    m_stop.Set();
  }

 private:
  Body m_body;
  platform::Event m_stop = DThdBase::MakeEvent(platform::ResetMode::kManual);
};

using SuspThd = TestThd<DSuspThdBase>;
using OnDemandThd = TestThd<DOnDemandThdBase>;

// Polls `condition` until it holds or the long wait has passed.
bool WaitUntil(const std::function<bool()>& condition) {
  const uint32_t start = platform::TickCount();
  while (!condition()) {
    if (platform::TickCount() - start > kLongWaitMs) return false;
    std::this_thread::yield();
  }
  return true;
}

ClStatus WaitsForStop(auto& thread) { return thread.WaitForStop(); }
ClStatus ReturnsAtOnce(auto&) { return ClStatus::Win32(5); }

TEST(ThreadNameTest, NameIsCutToElevenCharacters) {
  struct Case {
    const char* given;
    const char* kept;
  };
  const Case cases[] = {
      {"", ""},
      {"Receive", "Receive"},
      {"PickNode-01", "PickNode-01"},
      {"PickNode-012", "PickNode-01"},
      {"AVeryLongThreadName", "AVeryLongTh"},
  };
  for (const Case& c : cases) {
    OnDemandThd thread(c.given, ReturnsAtOnce<OnDemandThd>);
    EXPECT_STREQ(thread.Name(), c.kept);
  }
}

TEST(SuspThdTest, ThreadExistsSuspendedUntilStartResumesIt) {
  SuspThd thread("Request", WaitsForStop<SuspThd>);
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_NE(thread.ThreadId(), 0u);
  EXPECT_EQ(thread.runs.load(), 0);
  EXPECT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());  // already resumed: the previous suspend count was 0
  thread.Stop();
  platform::ThreadHandle handle = thread.Handle();
  ASSERT_EQ(handle.Wait(kLongWaitMs), WaitStatus::kSignalled);
  EXPECT_EQ(handle.ExitCode(), platform::kErrorCancelled);
  EXPECT_EQ(thread.runs.load(), 1);
  // Exit mode 0: the handle stays with the owner until Kill.
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_TRUE(thread.Handle() == handle);
  thread.Kill();
  EXPECT_FALSE(thread.Handle());
  EXPECT_EQ(thread.ThreadId(), 0u);
}

TEST(SuspThdTest, KilledBeforeStartEndsWithoutRunningItsBody) {
  SuspThd thread("Event", WaitsForStop<SuspThd>);
  platform::ThreadHandle handle = thread.Handle();
  thread.Kill();
  EXPECT_EQ(handle.ExitCode(), platform::kErrorCancelled);
  EXPECT_EQ(thread.runs.load(), 0);
  EXPECT_EQ(thread.cancels.load(), 0);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.ThreadId(), 0u);
  EXPECT_FALSE(thread.Start());
}

// A derived constructor that fails after the base made the suspended thread: the object is
// destroyed, which ends that thread without running its body.
class FailingThd final : public DSuspThdBase {
 public:
  explicit FailingThd(platform::ThreadHandle& made) : DSuspThdBase("Failing", 0), m_made(made) {}
  ClStatus Run() override { return ClStatus::Win32(1); }
  void Stop() override {}

 private:
  platform::ThreadHandle& m_made;
  bool m_noted = (m_made = Handle(), true);
  testsupport::NoNewFds m_noFds;
  platform::Event m_event = MakeEvent(platform::ResetMode::kAuto);
};

TEST(SuspThdTest, ConstructorFailingAfterTheThreadWasMadeThrowsAndEndsTheThread) {
  platform::ThreadHandle made;
  EXPECT_THROW(FailingThd thread(made), DThdBase::XResource);
  ASSERT_TRUE(made);
  EXPECT_EQ(made.Wait(0), WaitStatus::kSignalled);
  EXPECT_EQ(made.ExitCode(), platform::kErrorCancelled);
}

TEST(OnDemandThdTest, StartRunsTheThreadAndItClosesItsOwnHandle) {
  OnDemandThd thread("Synch", WaitsForStop<OnDemandThd>);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.Handle());
  ASSERT_TRUE(thread.Start());
  const uint32_t id = thread.ThreadId();
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(thread.IsRunning());
  // A second Start while it runs counts as success and makes no second thread.
  EXPECT_TRUE(thread.Start());
  EXPECT_EQ(thread.ThreadId(), id);

  // The stop loop's copy stays valid while the thread closes its own handle.
  platform::ThreadHandle waited = thread.Handle();
  thread.Stop();
  ASSERT_EQ(waited.Wait(kLongWaitMs), WaitStatus::kSignalled);
  EXPECT_EQ(waited.ExitCode(), platform::kErrorCancelled);
  EXPECT_EQ(waited.ThreadId(), id);
  EXPECT_FALSE(thread.Handle());
  EXPECT_EQ(thread.ThreadId(), 0u);
  EXPECT_EQ(thread.runs.load(), 1);
}

TEST(OnDemandThdTest, CanBeStartedAgainAfterItEnded) {
  OnDemandThd thread("PickNode", ReturnsAtOnce<OnDemandThd>);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(thread.Start());
    // The thread closes its handle just before it ends.
    ASSERT_TRUE(WaitUntil([&] { return thread.ThreadId() == 0; }));
    EXPECT_EQ(thread.runs.load(), round);
  }
}

TEST(OnDemandThdTest, StartFailsWhenNoThreadCanBeMade) {
  OnDemandThd thread("Shutdown", ReturnsAtOnce<OnDemandThd>);
  {
    testsupport::NoNewFds noFds;
    EXPECT_FALSE(thread.Start());
  }
  EXPECT_EQ(platform::LastWin32Error(), platform::kErrorTooManyOpenFiles);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.ThreadId(), 0u);
  EXPECT_EQ(thread.runs.load(), 0);
}

TEST(OnDemandThdTest, PriorityIsSetForTheNewThread) {
  const int inherited = getpriority(PRIO_PROCESS, platform::CurrentThreadId());
  std::atomic<int> nice{0};
  OnDemandThd thread(
      "Policy",
      [&](OnDemandThd&) {
        nice = getpriority(PRIO_PROCESS, platform::CurrentThreadId());
        return ClStatus();
      },
      -2);
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitUntil([&] { return thread.ThreadId() == 0; }));
  EXPECT_EQ(nice.load(), std::min(inherited + 10, 19));
}

TEST(KillTest, KillCancelsTheBlockingWaitOfARunningThreadAndWaitsForIt) {
  SuspThd thread("Event", WaitsForStop<SuspThd>);
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitUntil([&] { return thread.runs.load() == 1; }));
  platform::ThreadHandle handle = thread.Handle();
  thread.Kill();
  EXPECT_EQ(thread.cancels.load(), 1);
  EXPECT_EQ(handle.ExitCode(), platform::kErrorCancelled);  // not a time-out: it was cancelled
  EXPECT_FALSE(thread.Handle());
}

TEST(KillTest, KillOfAnEndedThreadOnlyClosesTheHandle) {
  SuspThd thread("Policy", ReturnsAtOnce<SuspThd>);
  platform::ThreadHandle handle = thread.Handle();
  ASSERT_TRUE(thread.Start());
  ASSERT_EQ(handle.Wait(kLongWaitMs), WaitStatus::kSignalled);
  thread.Kill();
  EXPECT_EQ(thread.cancels.load(), 0);
  EXPECT_EQ(handle.ExitCode(), 5u);
  EXPECT_FALSE(thread.Handle());
  EXPECT_EQ(thread.ThreadId(), 0u);
  thread.Kill();  // nothing left to do
}

TEST(KillTest, KillFromTheThreadItselfOnlyClosesTheHandle) {
  std::atomic<uint32_t> idAfterKill{1};
  OnDemandThd thread("Receive", [&](OnDemandThd& self) {
    self.Kill();
    idAfterKill = self.ThreadId();
    return ClStatus();
  });
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(WaitUntil([&] { return idAfterKill.load() == 0; }));
  EXPECT_EQ(thread.cancels.load(), 0);
}

// Exit mode 1: the object belongs to its thread, which deletes it when the body returns; its
// destructor then runs on that thread, so its Kill must not wait for itself.
class SelfOwnedThd final : public DThdBase {
 public:
  explicit SelfOwnedThd(std::atomic<uint32_t>& deletedOn)
      : DThdBase("SelfOwned", 0), m_deletedOn(deletedOn) {}
  ~SelfOwnedThd() override {
    Kill();
    m_deletedOn = platform::CurrentThreadId();
  }
  static int Launch(std::unique_ptr<SelfOwnedThd> thread) {
    return StartOwnedByThread(std::move(thread));
  }
  ClStatus Run() override { return ClStatus(); }
  bool Start() override { return false; }
  void Stop() override {}

 private:
  std::atomic<uint32_t>& m_deletedOn;
};

TEST(ExitModeTest, SelfOwnedThreadDeletesItsObjectOnItsOwnThread) {
  // Static: the thread still runs for a moment after its object is gone.
  static std::atomic<uint32_t> deletedOn{0};
  ASSERT_EQ(SelfOwnedThd::Launch(std::make_unique<SelfOwnedThd>(deletedOn)), 1);
  ASSERT_TRUE(WaitUntil([] { return deletedOn.load() != 0; }));
  EXPECT_NE(deletedOn.load(), platform::CurrentThreadId());
}

TEST(ThreadLockTest, LockIsRecursiveForTheHoldingThread) {
  OnDemandThd thread("Locked", ReturnsAtOnce<OnDemandThd>);
  thread.Lock();
  thread.Lock();
  EXPECT_EQ(thread.ThreadId(), 0u);  // takes the lock a third time
  thread.Unlock();
  thread.Unlock();
  // Free again: another thread can take it.
  std::thread other([&] {
    thread.Lock();
    thread.Unlock();
  });
  other.join();
}

TEST(ThreadLockTest, UnlockByAThreadThatDoesNotHoldTheLockIsAProgramError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OnDemandThd thread("Locked", ReturnsAtOnce<OnDemandThd>);
  EXPECT_DEATH(thread.Unlock(), "m_mtx.Owner\\(\\) == platform::CurrentThreadId\\(\\)");
  thread.Lock();
  EXPECT_DEATH(
      {
        std::thread other([&] { thread.Unlock(); });
        other.join();
      },
      "m_mtx.Owner\\(\\) == platform::CurrentThreadId\\(\\)");
  thread.Unlock();
}

TEST(ThreadLockTest, LockLeftByAThreadThatEndedThrowsXMutex) {
  OnDemandThd thread("Abandoned", ReturnsAtOnce<OnDemandThd>);
  std::thread holder([&] { thread.Lock(); });
  holder.join();
  EXPECT_THROW(thread.Lock(), DThdBase::XMutex);
  thread.Unlock();  // the failed Lock still took the lock over
}

TEST(EntryTest, BodyReturningStillActiveIsAProgramError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        OnDemandThd thread("Bad",
                           [](OnDemandThd&) { return ClStatus::Win32(platform::kStillActive); });
        thread.Start();
        thread.Handle().Wait(kLongWaitMs);
      },
      "status != platform::kStillActive");
}

}  // namespace
