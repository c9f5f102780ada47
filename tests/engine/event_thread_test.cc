// The Event thread against the real stand-in engine: records reach their targets, a record of
// another kind ends the thread, a stop ends a wait in progress, and a lost engine is reported.
#include "engine/event_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/regkey.h"
#include "platform/device.h"
#include "platform/sync_thread.h"
#include "platform/syscall.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/machine_root.h"

namespace enginetest {
namespace {

// Bounds the wait for a thread to end, so that one that never does fails its test instead of
// hanging the run.
constexpr uint32_t kEndWaitMs = 10'000;

// Turns each request into a line of text, so a test can compare kinds, arguments and order in one
// go. Requests arrive on the Event thread while the test's thread reads them, hence the lock.
class RecordingTarget final : public DEngineEventTarget {
 public:
  void RequestResync(uint32_t targetInstance) override { Add("resync " + std::to_string(targetInstance)); }
  void RequestPick(uint32_t pickId) override { Add("pick " + std::to_string(pickId)); }

  // Waits until `count` requests have arrived; all of them.
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    // A timeout is not reported here: the caller gets the shorter list and its comparison shows
    // what is missing. A count of 0 is met at once and gives a snapshot.
    m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_calls.size() >= count; });
    return m_calls;
  }

 private:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(call);
    m_changed.notify_all();
  }

  // Guards m_calls; m_changed is waited on with it.
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;
};

// The thread's exit code once it has ended on its own, or kStillActive.
ClStatus ExitOf(DEventThd& thread) {
  platform::ThreadHandle handle = thread.Handle();
  // A missing handle and a thread that outlasts the wait both give kStillActive, which matches
  // none of the codes the tests expect.
  if (!handle || handle.Wait(kEndWaitMs) != platform::WaitStatus::kSignalled) {
    return ClStatus::Win32(platform::kStillActive);
  }
  return ClStatus::FromCode(handle.ExitCode());
}

using EventThreadTest = EngineTest;

TEST_F(EventThreadTest, RecordsGoToTheirTargetsAndUnknownOnesAreReported) {
  DVortanIf vif;
  StartAndRun(vif);
  // Declared before the thread, as is the interface, so both outlive the thread that was given
  // pointers to them.
  RecordingTarget target;
  DEventThd thread(&vif, &target);
  ASSERT_TRUE(thread.Start());
  // The engine asks for a pick at once: its set of up anchors went from none to this node.
  EXPECT_EQ(target.WaitFor(1), (std::vector<std::string>{"pick 0"}));
  // Of these five, "pick 5" is dropped and "event 0 9" goes to the event log, so three more
  // requests join the first pick. The closing "pick 0" is a marker: once it arrives as the fourth
  // request, the records before it have been handled and the log can be checked without another
  // wait.
  for (const char* command : {"resync 7", "pick 1", "pick 5", "event 0 9", "pick 0"}) {
    ASSERT_EQ(m_engine->Admin(command), "ok\n") << command;
  }
  EXPECT_EQ(target.WaitFor(4), (std::vector<std::string>{"pick 0", "resync 7", "pick 1", "pick 0"}))
      << "pick identifiers other than 0 and 1 are ignored";
  EXPECT_EQ(EventsSince(CMEV_UNKCMEVT), 1u);
  EXPECT_EQ(LastEventData(CMEV_UNKCMEVT),
            (std::vector<uint8_t>{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0}));
  // The thread is stopped before the engine is shut down and unloaded, because it waits through
  // the same interface.
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(EventsSince(CMEV_READEVT), 0u);
  ASSERT_EQ(vif.JShutdown(0), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
}

TEST_F(EventThreadTest, ARecordOfAnotherKindEndsTheThread) {
  DVortanIf vif;
  // The engine is only loaded here, not started and run as in the test above, so no opening pick
  // is expected.
  ASSERT_EQ(vif.LoadEngine(), CLSTATUS_SUCCESS);
  RecordingTarget target;
  DEventThd thread(&vif, &target);
  ASSERT_TRUE(thread.Start());
  ASSERT_EQ(m_engine->Admin("event 3 1 0x10000"), "ok\n");
  EXPECT_EQ(ExitOf(thread), CLSTATUS_STRUCTURE_MISMATCH);
  // The thread has already ended, so nothing more can arrive and a snapshot is enough.
  EXPECT_TRUE(target.WaitFor(0).empty());
  EXPECT_EQ(EventsSince(CMEV_READEVT), 0u);
  ASSERT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
}

TEST_F(EventThreadTest, StopEndsTheWaitInProgress) {
  DVortanIf vif;
  ASSERT_EQ(vif.LoadEngine(), CLSTATUS_SUCCESS);
  DEventThd thread(&vif, nullptr);
  ASSERT_TRUE(thread.Start());
  // Taken before the stop, so that the exit code can still be read from it afterwards.
  platform::ThreadHandle handle = thread.Handle();
  EXPECT_EQ(handle.Wait(100), platform::WaitStatus::kTimeout) << "it waits for the engine";
  thread.Stop();
  // Read with no further wait: Stop has to return only after the thread has ended.
  EXPECT_EQ(handle.ExitCode(), platform::kErrorOperationAborted);
  EXPECT_EQ(EventsSince(CMEV_READEVT), 0u) << "a stop is no read failure";
  // The engine keeps serving the connection after the wait was given up.
  EXPECT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
  EXPECT_EQ(m_engine->StatusValue("caller"), "none");
}

TEST_F(EventThreadTest, AnEngineThatGoesAwayIsAReadFailure) {
  DVortanIf vif;
  ASSERT_EQ(vif.LoadEngine(), CLSTATUS_SUCCESS);
  DEventThd thread(&vif, nullptr);
  ASSERT_TRUE(thread.Start());
  EXPECT_EQ(m_engine->Stop(), 0);
  // Nobody calls Stop here. The broken connection itself ends the thread, and unlike a requested
  // stop it is logged, exactly once.
  EXPECT_EQ(ExitOf(thread), ClStatus::Win32(platform::kErrorBrokenPipe));
  EXPECT_EQ(EventsSince(CMEV_READEVT), 1u);
  EXPECT_EQ(vif.UnloadEngine(), ClStatus::Win32(platform::kErrorBrokenPipe))
      << "the withdrawal cannot reach it either";
}

// Uses no engine fixture, so it clears the registry itself, before and after, to keep the NoEngine
// setting from reaching other tests.
TEST(EventThreadNoEngineTest, WithoutAnEngineItWaitsUntilStopped) {
  testsupport::ClearRegistry();
  CLRegKey params("ConmanParams", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  ASSERT_TRUE(params.WriteDword("NoEngine", 1));
  DVortanIf vif;
  // With NoEngine set to 1 the load succeeds although no engine is there.
  ASSERT_EQ(vif.LoadEngine(), CLSTATUS_SUCCESS);
  DEventThd thread(&vif, nullptr);
  ASSERT_TRUE(thread.Start());
  platform::ThreadHandle handle = thread.Handle();
  EXPECT_EQ(handle.Wait(100), platform::WaitStatus::kTimeout);
  thread.Stop();
  EXPECT_EQ(handle.ExitCode(), platform::kErrorOperationAborted);
  EXPECT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
  testsupport::ClearRegistry();
}

}  // namespace
}  // namespace enginetest
