/*
 * Takes threads from creation to their end through ThreadHandle and checks what the handle reports
 * on the way: thread id, exit code, the result of Resume and the signalled state. The bodies are
 * lambdas that hand their findings back through captured locals. Those locals are read after a
 * successful wait for the thread's end, which is why plain strings among them need no lock.
 * Suspended, cancelled, copied, null and failed handles each have a case of their own.
 */
#include "platform/sync_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "platform/syscall.h"
#include "tests/support/fd_limit.h"

namespace platform {
namespace {

Event MakeEvent(ResetMode mode) {
  std::optional<Event> event = Event::Create(mode);
  EXPECT_TRUE(event.has_value());
  return std::move(*event);
}

std::string OwnThreadName() {
  // Linux thread names take up to 16 bytes with the closing zero, and pthread_getname_np refuses a
  // smaller buffer.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(CurrentThreadIdTest, IsTheKernelIdAlsoInAForkedChild) {
  // Also asks for the id once before the fork, so that an id remembered by the parent would be
  // copied into the child and found out there.
  EXPECT_EQ(CurrentThreadId(), static_cast<uint32_t>(gettid()));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status. _exit skips the exit handlers and the flushing of
  // output buffers that it shares in copy with the parent.
  if (child == 0) _exit(CurrentThreadId() == static_cast<uint32_t>(gettid()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ThreadHandleTest, RunningThreadEndsWithItsBodysResult) {
  std::atomic<uint32_t> idSeen{0};
  std::string nameSeen;
  ThreadHandle thread = ThreadHandle::Create({.name = "Worker"}, [&] {
    idSeen = CurrentThreadId();
    nameSeen = OwnThreadName();
    return 7u;
  });
  ASSERT_TRUE(thread);
  EXPECT_NE(thread.ThreadId(), 0u);
  EXPECT_NE(thread.ThreadId(), CurrentThreadId());
  ASSERT_EQ(thread.Wait(kInfinite), WaitStatus::kSignalled);
  EXPECT_EQ(thread.ExitCode(), 7u);
  EXPECT_EQ(idSeen.load(), thread.ThreadId());
  EXPECT_EQ(nameSeen, "Worker");
  // A thread that was never suspended has nothing to resume or cancel.
  EXPECT_EQ(thread.Resume(), 0u);
  EXPECT_FALSE(thread.CancelSuspended());
}

TEST(ThreadHandleTest, NameIsCutTo15Characters) {
  std::string nameSeen;
  // 20 letters go in and the first 15 must come out. pthread_setname_np rejects a longer name
  // instead of cutting it, so the cut has to happen before that call.
  ThreadHandle thread = ThreadHandle::Create({.name = "ABCDEFGHIJKLMNOPQRST"}, [&] {
    nameSeen = OwnThreadName();
    return 0u;
  });
  ASSERT_TRUE(thread);
  ASSERT_EQ(thread.Wait(kInfinite), WaitStatus::kSignalled);
  EXPECT_EQ(nameSeen, "ABCDEFGHIJKLMNO");
}

TEST(ThreadHandleTest, SuspendedThreadRunsOnlyAfterResume) {
  Event ran = MakeEvent(ResetMode::kManual);
  ThreadHandle thread =
      ThreadHandle::Create({.name = "Susp", .start = ThreadStart::kSuspended}, [&] {
        ran.Set();
        return 0u;
      });
  ASSERT_TRUE(thread);
  EXPECT_NE(thread.ThreadId(), 0u);  // the id is known before the thread runs
  EXPECT_EQ(thread.ExitCode(), kStillActive);
  EXPECT_EQ(ran.Wait(50), WaitStatus::kTimeout);
  // Resume returns the suspend count from before the call: 1 for the call that starts the thread,
  // 0 for the one after it.
  EXPECT_EQ(thread.Resume(), 1u);
  EXPECT_EQ(thread.Resume(), 0u);
  EXPECT_EQ(ran.Wait(kInfinite), WaitStatus::kSignalled);
  ASSERT_EQ(thread.Wait(kInfinite), WaitStatus::kSignalled);
  EXPECT_EQ(thread.ExitCode(), 0u);
}

TEST(ThreadHandleTest, CancelledSuspendedThreadEndsWithoutRunningItsBody) {
  std::atomic<bool> ran{false};
  ThreadHandle thread =
      ThreadHandle::Create({.name = "Never", .start = ThreadStart::kSuspended}, [&] {
        ran = true;
        return 0u;
      });
  ASSERT_TRUE(thread);
  EXPECT_TRUE(thread.CancelSuspended());
  // Only the first cancel counts; the thread is no longer waiting to be started.
  EXPECT_FALSE(thread.CancelSuspended());
  ASSERT_EQ(thread.Wait(kInfinite), WaitStatus::kSignalled);
  // The exit code tells a cancelled thread from one whose body returned, which would have given 0
  // here.
  EXPECT_EQ(thread.ExitCode(), kErrorCancelled);
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(thread.Resume(), 1u);  // still counted as suspended: it never ran
}

// The stop loop waits on a handle that the thread's owner closes meanwhile: the waiter's copy
// must stay valid and be signalled when the thread ends.
TEST(ThreadHandleTest, CopyStaysValidAndWaitableAfterTheOriginalIsDropped) {
  Event go = MakeEvent(ResetMode::kManual);
  ThreadHandle original = ThreadHandle::Create({.name = "Dropped"}, [&] {
    // Holds the thread back until both handles in the test are dropped, so its end can be seen
    // only through the waiter's own copy.
    go.Wait(kInfinite);
    return 42u;
  });
  ASSERT_TRUE(original);
  ThreadHandle waiterCopy = original;
  EXPECT_TRUE(waiterCopy == original);
  std::atomic<uint32_t> seen{0};
  // The init-capture gives the waiter a separate handle. A reference to waiterCopy would see it
  // emptied by the assignment below.
  std::thread waiter([&, copy = waiterCopy]() mutable {
    if (copy.Wait(kInfinite) == WaitStatus::kSignalled) seen = copy.ExitCode();
  });
  original = ThreadHandle();
  waiterCopy = ThreadHandle();
  go.Set();
  waiter.join();
  EXPECT_EQ(seen.load(), 42u);
}

TEST(ThreadHandleTest, HandleTakesPartInWaitAny) {
  Event never = MakeEvent(ResetMode::kAuto);
  ThreadHandle thread = ThreadHandle::Create({.name = "Quick"}, [] { return 3u; });
  ASSERT_TRUE(thread);
  Waitable* const objects[] = {&never, &thread};
  WaitResult result = WaitAny(objects, kInfinite);
  EXPECT_EQ(result.status, WaitStatus::kSignalled);
  EXPECT_EQ(result.index, 1u);
  // An ended thread stays signalled.
  EXPECT_EQ(WaitAny(objects, 0).index, 1u);
}

TEST(ThreadHandleTest, NullHandleCannotBeWaitedOn) {
  ThreadHandle none;
  EXPECT_FALSE(none);
  // Must fail at once; with an infinite time-out, a wait that blocked would never return.
  EXPECT_EQ(none.Wait(kInfinite), WaitStatus::kFailed);
}

TEST(ThreadHandleTest, LowerPriorityIsAppliedBeforeTheBodyRuns) {
  // On Linux the nice value belongs to the thread, and getpriority accepts a thread id here.
  const int inherited = getpriority(PRIO_PROCESS, CurrentThreadId());
  std::atomic<int> nice{0};
  ThreadHandle thread = ThreadHandle::Create({.name = "Low", .priority = -1}, [&] {
    nice = getpriority(PRIO_PROCESS, CurrentThreadId());
    return 0u;
  });
  ASSERT_TRUE(thread);
  ASSERT_EQ(thread.Wait(kInfinite), WaitStatus::kSignalled);
  // Priority -1 adds 5 to the inherited nice value, capped at 19, the weakest level: 0 becomes 5,
  // and 17 becomes 19 rather than 22.
  EXPECT_EQ(nice.load(), std::min(inherited + 5, 19));
}

TEST(ThreadHandleTest, CreationFailsWithoutDescriptorForTheEndEvent) {
  std::atomic<bool> ran{false};
  ThreadHandle thread;
  {
    testsupport::NoNewFds noFds;
    thread = ThreadHandle::Create({.name = "NoFd"}, [&] {
      ran = true;
      return 0u;
    });
    // Read while noFds is still in scope, before its destructor can make calls of its own.
    EXPECT_EQ(LastWin32Error(), kErrorTooManyOpenFiles);
  }
  EXPECT_FALSE(thread);
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace platform
