// The result filter, against a scripted engine that answers each request when the test says: a
// refusal that arrives while JShutdown is out is no failure, the same refusal while running is.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "engine/vortanif.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "tests/support/fake_device.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/test_nodes.h"

namespace {

using testsupport::DeviceRequest;

class ScriptedEngine {
 public:
  ScriptedEngine() : m_device("Vortan.VXD") {}

  // Runs `call` on a thread of its own, answers the request it sends with `status` and returns
  // what the call returned.
  ClStatus Answering(ClStatus status, const std::function<ClStatus()>& call) {
    ClStatus result = ClStatus::FromCode(0xDEADBEEF);
    std::thread caller([&] { result = call(); });
    DeviceRequest request;
    EXPECT_TRUE(m_device.NextRequest(&request));
    m_device.Answer(request.id, status.Code(), request.buffer);
    caller.join();
    return result;
  }

  // The request code inside the next J request packet, left unanswered.
  uint32_t Hold(DeviceRequest* request) {
    EXPECT_TRUE(m_device.NextRequest(request));
    uint32_t code = 0;
    if (request->buffer.size() >= 8) std::memcpy(&code, request->buffer.data() + 4, sizeof code);
    return code;
  }
  void Release(const DeviceRequest& request, ClStatus status) {
    m_device.Answer(request.id, status.Code(), request.buffer);
  }

 private:
  testsupport::FakeDevice m_device;
};

size_t ClapErrors() { return testsupport::CountEvents(testsupport::TestMachineRoot(), CMEV_CLAPERR); }

TEST(VortanIfFilterTest, RefusalsOfAStoppingEngineAreNoFailures) {
  testsupport::ClearRegistry();
  g_eventLog.SetOutput(EventLog::kOutputStore);
  ScriptedEngine engine;
  DVortanIf vif;
  const DClid other = DClid::FromValue(1);
  ASSERT_EQ(engine.Answering(CLSTATUS_SUCCESS, [&] { return vif.LoadEngine(); }), CLSTATUS_SUCCESS);
  ASSERT_EQ(engine.Answering(CLSTATUS_SUCCESS,
                             [&] { return vif.J0(testsupport::TestNode("NODEA", 0, true)); }),
            CLSTATUS_SUCCESS);
  ASSERT_EQ(engine.Answering(CLSTATUS_SUCCESS, [&] { return vif.J1(0); }), CLSTATUS_SUCCESS);

  // While running, a refusal is a failure.
  const size_t before = ClapErrors();
  EXPECT_EQ(engine.Answering(CLSTATUS_INVALID_RUN_LEVEL, [&] { return vif.JNodeState(other); }),
            CLSTATUS_INVALID_RUN_LEVEL);
  EXPECT_EQ(ClapErrors(), before + 1);

  // JShutdown is out: the phase is PH_STOPPING until it returns.
  ClStatus shutdownStatus = ClStatus::FromCode(0xDEADBEEF);
  std::thread shutdown([&] { shutdownStatus = vif.JShutdown(0); });
  DeviceRequest held;
  ASSERT_EQ(engine.Hold(&held), static_cast<uint32_t>(J_SHUTDOWN));
  EXPECT_EQ(vif.RunPhase(), PH_STOPPING);
  EXPECT_EQ(engine.Answering(CLSTATUS_INVALID_RUN_LEVEL, [&] { return vif.JNodeState(other); }), CLSTATUS_SUCCESS);
  std::vector<DClid> room(4);
  uint32_t count = 0;
  EXPECT_EQ(engine.Answering(CLSTATUS_INVALID_CALLER,
                             [&] { return vif.JNodeDirListAnchorNodes(DClid::Null(), room, &count); }),
            CLSTATUS_VORTAN_NOT_RUNNING);
  EXPECT_EQ(engine.Answering(CLSTATUS_UNKNOWN,
                             [&] { return vif.JPickedNode(0, other, CLSTATUS_SUCCESS); }),
            CLSTATUS_UNKNOWN)
      << "other failures stay failures while stopping";
  // The query's CLSTATUS_VORTAN_NOT_RUNNING is a status of its own and is reported once, as any
  // new status is; the refused JNodeState is not reported at all.
  EXPECT_EQ(ClapErrors(), before + 3);
  engine.Release(held, CLSTATUS_SUCCESS);
  shutdown.join();
  EXPECT_EQ(shutdownStatus, CLSTATUS_SUCCESS);
  EXPECT_EQ(vif.RunPhase(), PH_OFF);
  EXPECT_EQ(engine.Answering(CLSTATUS_SUCCESS, [&] { return vif.UnloadEngine(); }), CLSTATUS_SUCCESS);
}

TEST(VortanIfFilterTest, AFailedJShutdownStillEndsInPhaseOff) {
  testsupport::ClearRegistry();
  g_eventLog.SetOutput(EventLog::kOutputStore);
  ScriptedEngine engine;
  DVortanIf vif;
  ASSERT_EQ(engine.Answering(CLSTATUS_SUCCESS, [&] { return vif.LoadEngine(); }), CLSTATUS_SUCCESS);
  ASSERT_EQ(engine.Answering(CLSTATUS_SUCCESS,
                             [&] { return vif.J0(testsupport::TestNode("NODEA", 0, true)); }),
            CLSTATUS_SUCCESS);
  ASSERT_EQ(engine.Answering(CLSTATUS_SUCCESS, [&] { return vif.J1(0); }), CLSTATUS_SUCCESS);
  const size_t before = ClapErrors();
  EXPECT_EQ(engine.Answering(CLSTATUS_UNKNOWN, [&] { return vif.JShutdown(0); }), CLSTATUS_UNKNOWN);
  EXPECT_EQ(vif.RunPhase(), PH_OFF);
  EXPECT_EQ(ClapErrors(), before + 1);
  EXPECT_EQ(engine.Answering(CLSTATUS_SUCCESS, [&] { return vif.UnloadEngine(); }), CLSTATUS_SUCCESS);
}

}  // namespace
